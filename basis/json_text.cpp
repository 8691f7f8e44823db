#include "basis/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orvane {
namespace {

class Leser {
public:
    explicit Leser(std::string_view t) : t_(t) {}

    Wert ganz() {
        Wert w = wert(0);
        leer();
        if (pos_ != t_.size()) fehler("überzähliger Text nach dem Wert");
        return w;
    }

private:
    std::string_view t_;
    size_t pos_ = 0;

    [[noreturn]] void fehler(const std::string& was) const {
        size_t zeile = 1, spalte = 1;
        for (size_t i = 0; i < pos_ && i < t_.size(); ++i) {
            if (t_[i] == '\n') {
                ++zeile;
                spalte = 1;
            } else {
                ++spalte;
            }
        }
        throw JsonFehler(was + " in Zeile " + std::to_string(zeile) + ", Spalte " + std::to_string(spalte));
    }

    void leer() {
        while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r'))
            ++pos_;
    }

    bool wort(std::string_view w) {
        if (t_.substr(pos_, w.size()) == w) {
            pos_ += w.size();
            return true;
        }
        return false;
    }

    Wert wert(int tiefe) {
        if (tiefe > 512) fehler("zu tief verschachtelt");
        leer();
        if (pos_ >= t_.size()) fehler("Wert erwartet, Text zu Ende");
        char c = t_[pos_];
        if (c == '{') return objekt(tiefe);
        if (c == '[') return liste(tiefe);
        if (c == '"') return Wert(text());
        if (wort("true")) return Wert(true);
        if (wort("false")) return Wert(false);
        if (wort("null")) return Wert(nullptr);
        if (wort("NaN")) return Wert(std::nan(""));
        if (wort("Infinity")) return Wert(HUGE_VAL);
        if (wort("-Infinity")) return Wert(-HUGE_VAL);
        if (c == '-' || (c >= '0' && c <= '9')) return zahl();
        fehler("unerwartetes Zeichen");
    }

    Wert objekt(int tiefe) {
        ++pos_;
        Wert o = Wert::object();
        leer();
        if (pos_ < t_.size() && t_[pos_] == '}') {
            ++pos_;
            return o;
        }
        for (;;) {
            leer();
            if (pos_ >= t_.size() || t_[pos_] != '"') fehler("Name in Anführungszeichen erwartet");
            std::string name = text();
            leer();
            if (pos_ >= t_.size() || t_[pos_] != ':') fehler("Doppelpunkt erwartet");
            ++pos_;
            o[name] = wert(tiefe + 1);
            leer();
            if (pos_ < t_.size() && t_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < t_.size() && t_[pos_] == '}') {
                ++pos_;
                return o;
            }
            fehler("Komma oder } erwartet");
        }
    }

    Wert liste(int tiefe) {
        ++pos_;
        Wert l = Wert::array();
        leer();
        if (pos_ < t_.size() && t_[pos_] == ']') {
            ++pos_;
            return l;
        }
        for (;;) {
            l.push_back(wert(tiefe + 1));
            leer();
            if (pos_ < t_.size() && t_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < t_.size() && t_[pos_] == ']') {
                ++pos_;
                return l;
            }
            fehler("Komma oder ] erwartet");
        }
    }

    unsigned hex4() {
        if (pos_ + 4 > t_.size()) fehler("unvollständige \\u-Folge");
        unsigned v = 0;
        auto [p, ec] = std::from_chars(t_.data() + pos_, t_.data() + pos_ + 4, v, 16);
        if (ec != std::errc() || p != t_.data() + pos_ + 4) fehler("ungültige \\u-Folge");
        pos_ += 4;
        return v;
    }

    static void utf8_anhaengen(std::string& s, unsigned cp) {
        if (cp < 0x80) {
            s.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    std::string text() {
        ++pos_;
        std::string s;
        for (;;) {
            if (pos_ >= t_.size()) fehler("Zeichenkette nicht abgeschlossen");
            char c = t_[pos_++];
            if (c == '"') return s;
            if (static_cast<unsigned char>(c) < 0x20) fehler("Steuerzeichen in Zeichenkette");
            if (c != '\\') {
                s.push_back(c);
                continue;
            }
            if (pos_ >= t_.size()) fehler("Zeichenkette nicht abgeschlossen");
            char e = t_[pos_++];
            switch (e) {
                case '"': s.push_back('"'); break;
                case '\\': s.push_back('\\'); break;
                case '/': s.push_back('/'); break;
                case 'b': s.push_back('\b'); break;
                case 'f': s.push_back('\f'); break;
                case 'n': s.push_back('\n'); break;
                case 'r': s.push_back('\r'); break;
                case 't': s.push_back('\t'); break;
                case 'u': {
                    unsigned cp = hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && t_.substr(pos_, 2) == "\\u") {
                        size_t merk = pos_;
                        pos_ += 2;
                        unsigned lo = hex4();
                        if (lo >= 0xDC00 && lo < 0xE000) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        } else {
                            pos_ = merk;
                        }
                    }
                    if (cp >= 0xD800 && cp < 0xE000) fehler("einzelnes Ersatzzeichen in \\u-Folge");
                    utf8_anhaengen(s, cp);
                    break;
                }
                default: fehler("ungültige Escape-Folge");
            }
        }
    }

    Wert zahl() {
        size_t anfang = pos_;
        if (t_[pos_] == '-') ++pos_;
        auto ziffern = [&] {
            size_t a = pos_;
            while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') ++pos_;
            return pos_ - a;
        };
        size_t ganz = pos_;
        if (ziffern() == 0) fehler("Ziffer erwartet");
        if (t_[ganz] == '0' && pos_ - ganz > 1) fehler("führende Null");
        bool bruch = false;
        if (pos_ < t_.size() && t_[pos_] == '.') {
            ++pos_;
            bruch = true;
            if (ziffern() == 0) fehler("Ziffer nach dem Punkt erwartet");
        }
        if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
            ++pos_;
            bruch = true;
            if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
            if (ziffern() == 0) fehler("Ziffer im Exponenten erwartet");
        }
        std::string_view z = t_.substr(anfang, pos_ - anfang);
        if (!bruch) {
            if (z[0] == '-') {
                std::int64_t v = 0;
                auto [p, ec] = std::from_chars(z.data(), z.data() + z.size(), v);
                if (ec == std::errc() && p == z.data() + z.size()) return Wert(v);
            } else {
                std::uint64_t v = 0;
                auto [p, ec] = std::from_chars(z.data(), z.data() + z.size(), v);
                if (ec == std::errc() && p == z.data() + z.size()) return Wert(v);
            }
        }
        double d = 0;
        auto [p, ec] = std::from_chars(z.data(), z.data() + z.size(), d);
        if (ec == std::errc::result_out_of_range) {
            d = std::strtod(std::string(z).c_str(), nullptr);  // overflows to ±HUGE_VAL, as JSON readers do
        } else if (ec != std::errc() || p != z.data() + z.size()) {
            fehler("ungültige Zahl");
        }
        return Wert(d);
    }
};

void text_schreiben(std::string& aus, const std::string& s) {
    // nlohmann writes a string with its escapes and leaves UTF-8 as it is; bytes that are no UTF-8
    // (which the readers never let in) become U+FFFD, so that the text always reads back.
    aus += Wert(s).dump(-1, ' ', false, Wert::error_handler_t::replace);
}

// `einzug` < 0: everything on one line with a blank after each colon and comma; otherwise one
// member a line, indented by two blanks a level, starting at level `einzug`.
void schreiben(std::string& aus, const Wert& w, int einzug) {
    const bool zeilen = einzug >= 0;
    const std::string innen = zeilen ? "\n" + std::string(static_cast<size_t>(einzug + 1) * 2, ' ') : "";
    const std::string aussen = zeilen ? "\n" + std::string(static_cast<size_t>(einzug) * 2, ' ') : "";
    const std::string trenner = zeilen ? "," : ", ";
    const int tiefer = zeilen ? einzug + 1 : einzug;
    switch (w.type()) {
        case Wert::value_t::object:
        case Wert::value_t::array: {
            const bool objekt = w.is_object();
            aus.push_back(objekt ? '{' : '[');
            if (w.empty() && zeilen) {
                aus.push_back(objekt ? '}' : ']');
                return;
            }
            bool erst = true;
            for (const auto& [k, v] : w.items()) {
                if (!erst) aus += trenner;
                erst = false;
                aus += innen;
                if (objekt) {
                    text_schreiben(aus, k);
                    aus += ": ";
                }
                schreiben(aus, v, tiefer);
            }
            aus += aussen;
            aus.push_back(objekt ? '}' : ']');
            return;
        }
        case Wert::value_t::string: text_schreiben(aus, w.get_ref<const std::string&>()); return;
        case Wert::value_t::boolean: aus += w.get<bool>() ? "true" : "false"; return;
        case Wert::value_t::number_integer: aus += std::to_string(w.get<std::int64_t>()); return;
        case Wert::value_t::number_unsigned: aus += std::to_string(w.get<std::uint64_t>()); return;
        case Wert::value_t::number_float: aus += zahl_text(w.get<double>()); return;
        default: aus += "null"; return;
    }
}

}  // namespace

Wert json_lesen(std::string_view text) {
    if (!ist_utf8(text)) throw JsonFehler("kein gültiges UTF-8");
    return Leser(text).ganz();
}

std::string json_schreiben(const Wert& wert) {
    std::string aus;
    schreiben(aus, wert, 0);
    return aus;
}

std::string json_zeile(const Wert& wert) {
    std::string aus;
    schreiben(aus, wert, -1);
    return aus;
}

std::string zahl_text(double zahl) {
    if (std::isnan(zahl)) return "NaN";
    if (std::isinf(zahl)) return zahl > 0 ? "Infinity" : "-Infinity";
    // Shortest round-trip digits, laid out like the common "repr" of a float: plain notation for
    // exponents from -4 to 15, scientific notation beyond.
    char puffer[64];
    auto [ende, ec] = std::to_chars(puffer, puffer + sizeof puffer, zahl, std::chars_format::scientific);
    std::string sci(puffer, ende);
    size_t e = sci.find('e');
    int exp = std::atoi(sci.c_str() + e + 1);
    std::string mantisse = sci.substr(0, e);
    bool negativ = mantisse[0] == '-';
    if (negativ) mantisse.erase(0, 1);
    std::string ziffern;
    for (char c : mantisse)
        if (c != '.') ziffern.push_back(c);
    std::string aus = negativ ? "-" : "";
    if (exp >= -4 && exp < 16) {
        if (exp < 0) {
            aus += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + ziffern;
        } else if (static_cast<int>(ziffern.size()) <= exp + 1) {
            aus += ziffern + std::string(static_cast<size_t>(exp + 1) - ziffern.size(), '0') + ".0";
        } else {
            aus += ziffern.substr(0, static_cast<size_t>(exp + 1)) + "." + ziffern.substr(static_cast<size_t>(exp + 1));
        }
        return aus;
    }
    aus += ziffern.substr(0, 1);
    if (ziffern.size() > 1) aus += "." + ziffern.substr(1);
    char exptext[16];
    std::snprintf(exptext, sizeof exptext, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return aus + exptext;
}

bool ist_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        size_t n;
        unsigned cp;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            n = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            n = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            n = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (i + n >= text.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            auto f = static_cast<unsigned char>(text[i + k]);
            if ((f & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (f & 0x3F);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp < 0xE000))
            return false;
        i += n + 1;
    }
    return true;
}

}  // namespace orvane
