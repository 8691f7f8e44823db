#include "basis/konfig.hpp"

#include "basis/ausgabe.hpp"
#include "basis/c_griff.hpp"
#include "basis/datei.hpp"
#include "basis/daten.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace orvane {
namespace fs = std::filesystem;

Bedienung BEDIENUNG;

void Bedienung::taste_setzen(const std::string& code) {
    {
        std::lock_guard lock(m_);
        taste_ = code;
    }
    ++taste_stand;
}

std::string Bedienung::taste() const {
    std::lock_guard lock(m_);
    return taste_;
}

const std::vector<Einstellung>& EINSTELLUNGEN() {
    using A = Einstellungsart;
    // Ranges: a month has at most 744 hours; the calibration writes sensitivities from -8 to 152 dB
    // (the recorder's levels run from -160 to 0 dB). Lengths keep every text that travels in a
    // request header of the service (stil, fachwoerter, sprache, server_token) well inside what
    // servers take (8 KiB).
    static const std::vector<Einstellung> t = {
        {"fachwoerter", Wert::array(), A::liste, 0, 0, 64, 200},
        {"kontingent_stunden", 10.0, A::zahl, 0, 744},
        {"empfindlichkeit", 0.0, A::zahl, -60, 160},
        {"stil", "", A::text, 0, 0, 1000, 0, {}, true},
        // Which names a key is the key table's (the platform floor): the control server asks it.
        {"taste", "ctrl_r", A::text, 0, 0, 32},
        {"modus", "halten", A::text, 0, 0, 16, 0, {"halten", "umschalten"}},
        {"zwischenablage_behalten", true, A::wahrheit},
        {"sprache", "de", A::text, 0, 0, 35, 0, {}, false, true},
        {"toene", true, A::wahrheit},
        {"verlauf", true, A::wahrheit},
        {"payg", false, A::wahrheit},
        {"payg_cent_min", 12, A::ganzzahl, 0, 1000},
        {"payg_limit_eur", 10.0, A::zahl, 0, 10000},
        {"server", "", A::text, 0, 0, 2048, 0, {}, false, false, true},
        {"server_token", "", A::text, 0, 0, 4096},
        {"aufraeumen", true, A::wahrheit},
        {"schnittstelle", "orvane", A::text, 0, 0, 16, 0, {"orvane", "openai"}},
        {"modell", "whisper-1", A::text, 0, 0, 200},
        {"preis_minute", 0.006, A::zahl, 0, 10},
        // US dollars per million tokens; 0: the minutes price applies.
        {"preis_token_ein", 0.0, A::zahl, 0, 1000},
        {"preis_token_aus", 0.0, A::zahl, 0, 1000},
        // The sound server's input to record from (its name, not its description); empty: the default.
        {"mikrofon", "", A::text, 0, 0, 256},
        // Silence at both ends is not sent, a silent recording not at all.
        {"stille_kuerzen", true, A::wahrheit},
    };
    return t;
}

const Einstellung* einstellung(std::string_view name) {
    for (const auto& e : EINSTELLUNGEN())
        if (e.name == name) return &e;
    return nullptr;
}

const Wert& STANDARD() {
    // Never destroyed: a background thread may still read the settings while std::exit runs the
    // static destructors, and would then copy a destroyed record.
    static const Wert* const s = std::make_unique<Wert>([] {
        Wert w = Wert::object();
        for (const auto& e : EINSTELLUNGEN()) w[e.name] = e.vorgabe;
        return w;
    }()).release();
    return *s;
}

std::recursive_mutex& _konfig_riegel() {
    static std::recursive_mutex m;
    return m;
}

std::string getrimmt(std::string_view s) {
    const char* leer = " \t\n\r\f\v";
    size_t a = s.find_first_not_of(leer);
    if (a == std::string_view::npos) return "";
    size_t b = s.find_last_not_of(leer);
    return std::string(s.substr(a, b - a + 1));
}

bool wahrheit(const Wert& w) {
    switch (w.type()) {
        case Wert::value_t::null: return false;
        case Wert::value_t::boolean: return w.get<bool>();
        case Wert::value_t::number_integer: return w.get<std::int64_t>() != 0;
        case Wert::value_t::number_unsigned: return w.get<std::uint64_t>() != 0;
        case Wert::value_t::number_float: return w.get<double>() != 0.0;
        case Wert::value_t::string: return !w.get_ref<const std::string&>().empty();
        case Wert::value_t::array:
        case Wert::value_t::object: return !w.empty();
        default: return true;
    }
}

namespace {

std::optional<std::int64_t> als_ganzzahl(const Wert& w) {
    if (w.is_boolean()) return w.get<bool>() ? 1 : 0;
    if (w.is_number_integer() && !w.is_number_unsigned()) return w.get<std::int64_t>();
    if (w.is_number_unsigned()) {
        auto u = w.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (w.is_number_float()) {
        double d = std::trunc(w.get<double>());
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (w.is_string()) {
        std::string s = getrimmt(w.get_ref<const std::string&>());
        std::string_view z = s;
        if (!z.empty() && z[0] == '+') z.remove_prefix(1);
        if (z.empty() || z[0] == '+') return std::nullopt;
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(z.data(), z.data() + z.size(), v);
        if (ec != std::errc() || p != z.data() + z.size()) return std::nullopt;
        return v;
    }
    return std::nullopt;
}

std::optional<double> als_gleitzahl(const Wert& w) {
    if (w.is_boolean()) return w.get<bool>() ? 1.0 : 0.0;
    if (w.is_number()) return w.get<double>();
    if (w.is_string()) {
        std::string s = getrimmt(w.get_ref<const std::string&>());
        std::string_view z = s;
        bool negativ = false;
        if (!z.empty() && (z[0] == '+' || z[0] == '-')) {
            negativ = z[0] == '-';
            z.remove_prefix(1);
        }
        if (z.empty() || z[0] == '+' || z[0] == '-') return std::nullopt;
        double d = 0;
        auto [p, ec] = std::from_chars(z.data(), z.data() + z.size(), d);
        if (ec == std::errc::result_out_of_range && p == z.data() + z.size()) {
            d = std::strtod(std::string(z).c_str(), nullptr);
        } else if (ec != std::errc() || p != z.data() + z.size()) {
            return std::nullopt;
        }
        return negativ ? -d : d;
    }
    return std::nullopt;
}

std::optional<Wert> annehmen(const Wert& vorgabe, const Wert& wert) {
    if (vorgabe.is_boolean()) return Wert(wahrheit(wert));
    if (vorgabe.is_number_integer()) {
        if (auto v = als_ganzzahl(wert)) return Wert(*v);
        return std::nullopt;
    }
    if (vorgabe.is_number_float()) {
        if (auto v = als_gleitzahl(wert)) return Wert(*v);
        return std::nullopt;
    }
    if (vorgabe.is_array()) return wert.is_array() ? std::optional<Wert>(wert) : std::nullopt;
    return wert.is_string() ? std::optional<Wert>(wert) : std::nullopt;
}

// The settings record, and whether the read fell back to the defaults because the file exists
// but cannot be used.
struct Gelesen {
    Wert werte;
    bool unlesbar = false;
};

Gelesen konfig_lesen() {
    const fs::path pfad = KONFIG();
    try {
        Fd fd;
        try {
            fd = datei_oeffnen(pfad, O_RDONLY);
        } catch (const std::system_error& e) {
            if (e.code() == std::errc::no_such_file_or_directory) return {STANDARD()};
            throw;
        }
        Wert datei = json_lesen(datei_rest(fd, pfad));
        if (!datei.is_object()) throw JsonFehler("kein JSON-Objekt");
        Wert k = STANDARD();
        for (const auto& [name, wert] : datei.items()) k[name] = wert;
        return {std::move(k)};
    } catch (const std::exception& e) {
        zeile(format("Einstellungen unlesbar (%s), nehme die Standardwerte.", e.what()));
        return {STANDARD(), true};
    }
}

// Saves of all threads and all processes take turns: the process's own re-entrant lock first, then
// an flock on the folder that holds the settings, taken once by the outermost holder. Without the
// second one, two processes would write the same temporary file at once. Locking the folder leaves
// no lock file behind wherever the settings are pointed.
class KonfigSperre {
public:
    KonfigSperre() : riegel_(_konfig_riegel()) {
        if (tiefe() > 0) {
            ++tiefe();
            return;
        }
        const fs::path ordner = KONFIG().parent_path();
        Fd fd(::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) throw std::system_error(errno, std::generic_category(), ordner.string());
        sperren(fd, ordner);
        datei() = std::move(fd);
        tiefe() = 1;
    }
    ~KonfigSperre() {
        if (--tiefe() == 0) datei().schliessen();
    }
    KonfigSperre(const KonfigSperre&) = delete;
    KonfigSperre& operator=(const KonfigSperre&) = delete;

private:
    // Both only touched while the process lock is held.
    static int& tiefe() {
        static int n = 0;
        return n;
    }
    static Fd& datei() {
        static Fd fd;
        return fd;
    }
    std::unique_lock<std::recursive_mutex> riegel_;
};

}  // namespace

Wert konfig() { return konfig_lesen().werte; }

namespace {

std::string zahl_deutsch(double zahl) {
    std::string s = format("%g", zahl);
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

// Characters of valid UTF-8 text: every byte that does not continue a sequence.
std::size_t zeichen(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool steuerzeichen(std::string_view text, bool zeilen) {
    return std::any_of(text.begin(), text.end(), [zeilen](char c) {
        const auto b = static_cast<unsigned char>(c);
        if (zeilen && (c == '\n' || c == '\r' || c == '\t')) return false;
        return b < 0x20 || b == 0x7F;
    });
}

std::optional<std::string> text_pruefen(const Einstellung& e, const std::string& text, const std::string& wer) {
    if (zeichen(text) > e.laenge) return format("%s darf höchstens %zu Zeichen lang sein.", wer.c_str(), e.laenge);
    if (steuerzeichen(text, e.zeilen)) return format("%s darf keine Steuerzeichen enthalten.", wer.c_str());
    if (e.sprachcode && !text.empty() && text != "auto" && !sprachcode(text))
        return format("%s braucht ein Sprachkürzel aus zwei oder drei Kleinbuchstaben (z. B. de, en, fr) oder leer "
                      "für automatisch erkennen: „%s\" ist keines.",
                      wer.c_str(), text.c_str());
    if (e.dienstadresse)
        if (auto fehler = adresse_fehler(text)) return *fehler;
    if (!e.wahl.empty() && std::find(e.wahl.begin(), e.wahl.end(), text) == e.wahl.end()) {
        std::string werte;
        for (const auto& w : e.wahl) werte += (werte.empty() ? "" : ", ") + w;
        return format("%s muss einer dieser Werte sein: %s.", wer.c_str(), werte.c_str());
    }
    return std::nullopt;
}

std::optional<std::string> wert_pruefen(const Einstellung& e, const Wert& w) {
    const std::string wer = "„" + e.name + "\"";
    const char* n = wer.c_str();
    switch (e.art) {
        case Einstellungsart::wahrheit:
            if (!w.is_boolean()) return format("%s braucht true oder false.", n);
            return std::nullopt;
        case Einstellungsart::zahl:
        case Einstellungsart::ganzzahl: {
            if (!w.is_number()) return format("%s braucht eine Zahl.", n);
            const double d = w.get<double>();
            if (!std::isfinite(d)) return format("%s braucht eine endliche Zahl.", n);
            if (e.art == Einstellungsart::ganzzahl && d != std::trunc(d)) return format("%s braucht eine ganze Zahl.", n);
            if (d < e.kleinst || d > e.groesst)
                return format("%s muss zwischen %s und %s liegen.", n, zahl_deutsch(e.kleinst).c_str(),
                              zahl_deutsch(e.groesst).c_str());
            return std::nullopt;
        }
        case Einstellungsart::text:
            if (!w.is_string()) return format("%s braucht einen Text.", n);
            return text_pruefen(e, w.get_ref<const std::string&>(), wer);
        case Einstellungsart::liste: {
            if (!w.is_array() || !std::all_of(w.begin(), w.end(), [](const Wert& x) { return x.is_string(); }))
                return format("%s braucht eine Liste von Texten.", n);
            if (w.size() > e.eintraege) return format("%s darf höchstens %zu Einträge haben.", n, e.eintraege);
            for (std::size_t i = 0; i < w.size(); ++i)
                if (auto f = text_pruefen(e, w[i].get_ref<const std::string&>(), format("Eintrag %zu von %s", i + 1, n)))
                    return f;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

namespace {

std::string klein(std::string_view s) {
    std::string k(s);
    std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
    return k;
}

bool ziffern(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The host of an authority "[user@]host[:port]" or "[user@][v6][:port]".
std::string_view rechner_in(std::string_view autoritaet) {
    if (const auto at = autoritaet.rfind('@'); at != std::string_view::npos) autoritaet.remove_prefix(at + 1);
    if (autoritaet.starts_with('[')) {
        const auto zu = autoritaet.find(']');
        return zu == std::string_view::npos ? std::string_view{} : autoritaet.substr(1, zu - 1);
    }
    return autoritaet.substr(0, autoritaet.find(':'));
}

// At most 24 bytes of `schema`, cut between characters, control characters shown as "?".
std::string schema_gezeigt(std::string_view schema) {
    std::size_t n = std::min<std::size_t>(schema.size(), 24);
    while (n < schema.size() && n > 0 && (static_cast<unsigned char>(schema[n]) & 0xC0) == 0x80) --n;
    std::string s(schema.substr(0, n));
    std::replace_if(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
    return n < schema.size() ? s + "…" : s;
}

std::string fremdes_schema(std::string_view schema) {
    return format("Die Dienstadresse beginnt mit „%s\": Orvane sendet nur an Adressen, die mit https:// (oder "
                  "http:// für einen Server ohne TLS) beginnen.",
                  schema_gezeigt(schema).c_str());
}

}  // namespace

std::optional<std::string> adresse_fehler(std::string_view roh) {
    const std::string adresse = getrimmt(roh);
    if (adresse.empty()) return std::nullopt;
    const auto trenner = adresse.find("://");
    if (trenner == std::string::npos) {
        // "file:/etc/passwd", "mailto:…", "http:/host": a scheme without "//"; "host:8080" is none.
        const std::string_view kopf = std::string_view(adresse).substr(0, adresse.find_first_of("/?#"));
        const auto doppelpunkt = kopf.find(':');
        if (!kopf.starts_with('[') && doppelpunkt != std::string_view::npos && !ziffern(kopf.substr(doppelpunkt + 1)))
            return fremdes_schema(kopf.substr(0, doppelpunkt + 1));
        if (kopf.empty() || (!kopf.starts_with('[') && doppelpunkt == 0))
            return std::string("Die Dienstadresse nennt keinen Rechner: sie beginnt mit https:// und dem Namen des "
                               "Servers (z. B. https://dienst.example).");
        return std::nullopt;
    }
    const std::string schema = klein(std::string_view(adresse).substr(0, trenner));
    if (schema != "http" && schema != "https") return fremdes_schema(std::string_view(adresse).substr(0, trenner + 3));
    const std::string_view rest = std::string_view(adresse).substr(trenner + 3);
    if (rechner_in(rest.substr(0, rest.find_first_of("/?#"))).empty())
        return format("Die Dienstadresse nennt nach %s:// keinen Rechner: dort steht der Name des Servers (z. B. "
                      "%s://dienst.example).",
                      schema.c_str(), schema.c_str());
    return std::nullopt;
}

std::optional<std::string> einstellungen_pruefen(const Wert& satz) {
    if (!satz.is_object()) return std::string("Die Einstellungen müssen ein JSON-Objekt sein.");
    for (const auto& [name, wert] : satz.items()) {
        const Einstellung* e = einstellung(name);
        if (!e) return format("Unbekannte Einstellung „%s\".", name.c_str());
        if (auto fehler = wert_pruefen(*e, wert)) return fehler;
    }
    return std::nullopt;
}

Wert konfig_annehmen(const Wert& werte) {
    Wert angenommen = Wert::object();
    if (!werte.is_object()) return angenommen;
    for (const auto& [name, vorgabe] : STANDARD().items()) {
        auto it = werte.find(name);
        if (it == werte.end()) continue;
        if (auto v = annehmen(vorgabe, *it)) angenommen[name] = std::move(*v);
    }
    return angenommen;
}

Wert konfig_speichern(const Wert& werte) {
    Wert angenommen = konfig_annehmen(werte);
    const std::string text = json_schreiben(angenommen);
    {
        KonfigSperre sperre;
        const fs::path ziel = KONFIG();
        fs::path neu = ziel;
        neu += ".neu";
        // A leftover of a failed save goes first, whatever it is; the new one is made afresh.
        if (::unlink(neu.c_str()) != 0 && errno != ENOENT)
            throw std::system_error(errno, std::generic_category(), neu.string());
        Fd fd = datei_oeffnen(neu, O_WRONLY | O_CREAT | O_EXCL);
        // A save that fails halfway (a full disk) leaves no half-written file behind.
        struct Weg {
            const fs::path& pfad;
            bool behalten = false;
            ~Weg() {
                if (!behalten) ::unlink(pfad.c_str());
            }
        } weg{neu};
        voll_schreiben(fd.get(), text, neu);
        if (::fsync(fd.get()) != 0) throw std::system_error(errno, std::generic_category(), neu.string());
        if (::close(fd.loslassen()) != 0) throw std::system_error(errno, std::generic_category(), neu.string());
        if (::rename(neu.c_str(), ziel.c_str()) != 0)
            throw std::system_error(errno, std::generic_category(), ziel.string());
        weg.behalten = true;
    }
    if (auto it = angenommen.find("modus"); it != angenommen.end())
        BEDIENUNG.umschalten = it->is_string() && it->get<std::string>() == "umschalten";
    if (auto it = angenommen.find("taste"); it != angenommen.end() && it->is_string())
        BEDIENUNG.taste_setzen(it->get<std::string>());
    return angenommen;
}

Wert konfig_aendern(const std::string& schluessel, const Wert& wert) {
    KonfigSperre sperre;
    Gelesen k = konfig_lesen();
    // The defaults of an unreadable file would overwrite the service access with empty values:
    // the file stays as it is (the read has said why) and nothing is accepted.
    if (k.unlesbar) return Wert::object();
    k.werte[schluessel] = wert;
    return konfig_speichern(k.werte);
}

namespace {

// An unreadable settings file about to be replaced is kept beside it, so nothing the user wrote
// there is lost; the line says where.
void unlesbare_beiseite(const fs::path& pfad) {
    const fs::path ziel = pfad.string() + format(".kaputt-%lld", static_cast<long long>(std::time(nullptr)));
    if (::rename(pfad.c_str(), ziel.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "Unlesbare Einstellungen aufheben: " + ziel.string());
    zeile(format("Unlesbare Einstellungen aufgehoben als „%s\".", ziel.c_str()));
}

}  // namespace

Wert konfig_ueberlagern(const Wert& aenderung) {
    KonfigSperre sperre;
    // An unreadable file has already said why at the read; the program runs on the defaults, and
    // the record laid over them is what the user now sees and saves, the old file kept aside.
    Gelesen gelesen = konfig_lesen();
    if (gelesen.unlesbar) unlesbare_beiseite(KONFIG());
    Wert k = std::move(gelesen.werte);
    if (aenderung.is_object())
        for (const auto& [name, wert] : aenderung.items()) k[name] = wert;
    return konfig_speichern(k);
}

Ueberlagerung konfig_ueberlagern_wenn(const Wert& aenderung, const Wert& geladen) {
    KonfigSperre sperre;
    std::vector<std::string> hinweise;
    // Compared with what a page was shown: an unusable stored number reads there as its default.
    const Wert gezeigt = konfig_gezeigt(konfig_lesen().werte, hinweise);
    Ueberlagerung u;
    if (aenderung.is_object() && geladen.is_object())
        for (const auto& [name, wert] : aenderung.items()) {
            auto alt = geladen.find(name);
            auto jetzt = gezeigt.find(name);
            if (alt == geladen.end() || jetzt == gezeigt.end()) continue;
            if (*jetzt != *alt && *jetzt != wert) u.konflikte.push_back(name);
        }
    if (!u.konflikte.empty()) {
        u.satz = gezeigt;
        return u;
    }
    u.satz = konfig_ueberlagern(aenderung);
    return u;
}

std::string konfig_text(const Wert& k, const std::string& schluessel) {
    auto it = k.find(schluessel);
    if (it != k.end() && it->is_string()) return it->get<std::string>();
    const Wert& v = STANDARD().at(schluessel);
    return v.is_string() ? v.get<std::string>() : std::string();
}

bool zahl_brauchbar(std::string_view schluessel, double wert) {
    if (!std::isfinite(wert)) return false;
    const Einstellung* e = einstellung(schluessel);
    if (!e || (e->art != Einstellungsart::zahl && e->art != Einstellungsart::ganzzahl)) return true;
    return wert >= e->kleinst && wert <= e->groesst;
}

// A number that is not finite (NaN, Infinity, which a hand-edited file may hold) or outside the
// setting's range reads as the default too: it would leave the level display dead and turn every
// figure computed from it into NaN or Infinity.
double konfig_zahl(const Wert& k, const std::string& schluessel) {
    auto it = k.find(schluessel);
    if (it != k.end() && it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it != k.end() && it->is_number() && zahl_brauchbar(schluessel, it->get<double>())) return it->get<double>();
    const Wert& v = STANDARD().at(schluessel);
    return v.is_number() ? v.get<double>() : 0.0;
}

Wert konfig_gezeigt(const Wert& k, std::vector<std::string>& hinweise) {
    Wert gezeigt = k;
    if (!gezeigt.is_object()) return gezeigt;
    for (const auto& [name, vorgabe] : STANDARD().items()) {
        auto it = gezeigt.find(name);
        if (!vorgabe.is_number() || it == gezeigt.end() || !it->is_number() || zahl_brauchbar(name, it->get<double>())) continue;
        hinweise.push_back(format("Die Einstellung „%s\" hat keinen brauchbaren Wert (%s) und gilt als %s.", name.c_str(),
                                  json_zeile(*it).c_str(), json_zeile(vorgabe).c_str()));
        *it = vorgabe;
    }
    return gezeigt;
}

bool sprachcode(std::string_view text) {
    return text.size() >= 2 && text.size() <= 3 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

namespace {

// The stored language as a code: trimmed and in lower case, which a hand-edited "DE" becomes.
std::string sprache_gelesen(const Wert& k) {
    std::string s = getrimmt(konfig_text(k, "sprache"));
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::optional<std::string> sprache_hinweis(const Wert& k) {
    const std::string s = sprache_gelesen(k);
    if (s.empty() || s == "auto" || sprachcode(s)) return std::nullopt;
    return format("Die Einstellung „sprache\" (%s) ist kein Sprachkürzel: die Sprache wird automatisch erkannt.",
                  json_zeile(k.value("sprache", Wert(""))).c_str());
}

std::string konfig_sprache(const Wert& k) {
    const std::string s = sprache_gelesen(k);
    if (sprachcode(s)) return s;
    if (auto hinweis = sprache_hinweis(k)) {
        // Said once per value: every dictation would repeat it.
        static std::mutex m;
        static std::string gesagt;
        std::lock_guard lock(m);
        if (gesagt != *hinweis) zeile(*hinweis);
        gesagt = *hinweis;
    }
    return "";
}

bool konfig_wahr(const Wert& k, const std::string& schluessel) {
    auto it = k.find(schluessel);
    return it != k.end() ? wahrheit(*it) : wahrheit(STANDARD().at(schluessel));
}

std::string marke_zeile(int port, const std::string& token) {
    return "http://127.0.0.1:" + std::to_string(port) + "/?t=" + token + "\n";
}

namespace {

// Only the running instance's own form: its address is handed to a browser opener, where anything
// else (a file: address, an option) would do what nobody asked for.
bool marke_gueltig(const std::string& a) {
    const std::string vorn = "http://127.0.0.1:";
    if (!a.starts_with(vorn)) return false;
    size_t i = vorn.size();
    const size_t ziffern = i;
    while (i < a.size() && std::isdigit(static_cast<unsigned char>(a[i]))) ++i;
    if (i == ziffern || i - ziffern > 5 || a.compare(i, 4, "/?t=") != 0) return false;
    i += 4;
    if (i == a.size()) return false;
    for (; i < a.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(a[i])) && a[i] != '-' && a[i] != '_') return false;
    return true;
}

}  // namespace

std::optional<std::string> marke_lesen() {
    const fs::path pfad = MARKE();
    try {
        std::string adresse = getrimmt(datei_rest(datei_oeffnen(pfad, O_RDONLY), pfad));
        if (marke_gueltig(adresse)) return adresse;
    } catch (const std::exception&) {
        // a marker that cannot be read points to no instance
    }
    return std::nullopt;  // nor does one of another form
}

}  // namespace orvane
