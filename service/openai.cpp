#include "service/openai.hpp"

#include "basis/ausgabe.hpp"
#include "basis/konfig.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <random>

namespace orvane {

namespace {

constexpr const char* PFAD = "/audio/transcriptions";

std::uint64_t gross_endian(std::string_view d, std::size_t p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(d[p + static_cast<std::size_t>(i)]);
    return v;
}

struct Bereich {
    std::size_t anfang, ende;
};

// The payload of the first box of `typ` among the boxes that fill [anfang, ende).
std::optional<Bereich> kiste(std::string_view d, Bereich in, std::string_view typ) {
    std::size_t p = in.anfang;
    while (p + 8 <= in.ende) {
        std::uint64_t groesse = gross_endian(d, p, 4);
        std::size_t kopf = 8;
        if (groesse == 1) {
            if (p + 16 > in.ende) return std::nullopt;
            groesse = gross_endian(d, p + 8, 8);
            kopf = 16;
        } else if (groesse == 0) {
            groesse = in.ende - p;  // the box runs to the end
        }
        if (groesse < kopf || groesse > in.ende - p) return std::nullopt;
        if (d.substr(p + 4, 4) == typ) return Bereich{p + kopf, p + static_cast<std::size_t>(groesse)};
        p += static_cast<std::size_t>(groesse);
    }
    return std::nullopt;
}

// The prompt: the style first, then the bias words, each part only when it is not empty; at most
// PROMPT_WOERTER words, the last ones.
std::string prompt_aus(const std::string& stil, const std::vector<std::string>& woerter) {
    std::string prompt = stil_zeile(stil);
    std::string liste;
    for (const auto& w : woerter) liste += (liste.empty() ? "" : ", ") + w;
    if (!prompt.empty() && !liste.empty()) prompt += " ";
    return prompt_gekuerzt(prompt + liste);
}

// A price setting; a text with a decimal comma ("0,00067", as typed by hand) counts as its number.
// Anything else that is no usable amount reads as the default.
double preis_aus(const Wert& k, const char* schluessel) {
    double preis = konfig_zahl(k, schluessel);
    if (auto it = k.find(schluessel); it != k.end() && it->is_string()) {
        std::string text = getrimmt(it->get<std::string>());
        std::replace(text.begin(), text.end(), ',', '.');
        char* ende = nullptr;
        const double gelesen = std::strtod(text.c_str(), &ende);
        if (!text.empty() && ende && *ende == '\0') preis = gelesen;
    }
    return std::isfinite(preis) && preis >= 0.0 && preis <= 1e9 ? preis : STANDARD().at(schluessel).get<double>();
}

// Audio models bill by the minute unless the user gives per-token prices (US dollars per million
// tokens) and the answer counts tokens; the built-in text-token prices of the Orvane clean-up never
// apply here.
void preise_setzen(Nutzung& n, const Wert& k) {
    const double ein = preis_aus(k, "preis_token_ein"), aus = preis_aus(k, "preis_token_aus");
    const bool nach_token = (ein > 0.0 || aus > 0.0) && (n.prompt_tokens || n.completion_tokens);
    n.preis_minute = nach_token ? 0.0 : preis_aus(k, "preis_minute");
    n.preis_token_ein = nach_token ? ein / 1e6 : 0.0;
    n.preis_token_aus = nach_token ? aus / 1e6 : 0.0;
}

}  // namespace

std::string prompt_gekuerzt(const std::string& prompt) {
    std::size_t woerter = 0;
    for (std::size_t i = prompt.size(); i > 0; --i) {
        const std::size_t p = i - 1;
        const bool anfang = prompt[p] != ' ' && (p == 0 || prompt[p - 1] == ' ');
        if (anfang && ++woerter == PROMPT_WOERTER) return prompt.substr(p);
    }
    return prompt;
}

bool openai_gewaehlt(const Wert& k) { return konfig_text(k, "schnittstelle") == "openai"; }

std::optional<std::string> prompt_hinweis(const Wert& k) {
    if (!openai_gewaehlt(k)) return std::nullopt;
    std::string voll = stil_zeile(konfig_text(k, "stil"));
    std::string liste;
    for (const auto& w : _bias_woerter(k)) liste += (liste.empty() ? "" : ", ") + w;
    if (!voll.empty() && !liste.empty()) voll += " ";
    voll += liste;
    if (prompt_gekuerzt(voll).size() == voll.size()) return std::nullopt;
    return format("Stil und Fachwörter sind länger als %zu Wörter: der Dienst bekommt nur die letzten %zu, "
                  "der Anfang des Stils entfällt.",
                  PROMPT_WOERTER, PROMPT_WOERTER);
}

namespace {

// Everything before the file's bytes, and everything after them.
std::string teilkopf(const std::string& grenze, const std::string& dateiname, const std::string& typ) {
    return "--" + grenze + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + dateiname +
           "\"\r\nContent-Type: " + typ + "\r\n\r\n";
}

std::string teilschluss(const std::string& grenze, const Kopf& felder) {
    std::string s;
    for (const auto& [name, wert] : felder)
        s += "\r\n--" + grenze + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + wert;
    return s + "\r\n--" + grenze + "--\r\n";
}

std::string zufallsgrenze() {
    thread_local std::mt19937_64 zufall{std::random_device{}()};
    std::string grenze = "----OrvaneGrenze";
    for (int i = 0; i < 2; ++i) grenze += format("%016llx", static_cast<unsigned long long>(zufall()));
    return grenze;
}

bool frei(const std::string& grenze, std::string_view inhalt, const Kopf& felder) {
    if (inhalt.find(grenze) != std::string_view::npos) return false;
    for (const auto& [name, wert] : felder)
        if (wert.find(grenze) != std::string::npos) return false;
    return true;
}

}  // namespace

std::string mehrteilig(const std::string& grenze, const std::string& dateiname, const std::string& typ,
                       const std::string& inhalt, const Kopf& felder) {
    const std::string schluss = teilschluss(grenze, felder);
    std::string s = teilkopf(grenze, dateiname, typ);
    s.reserve(s.size() + inhalt.size() + schluss.size());
    s += inhalt;
    return s += schluss;
}

std::string grenze_fuer(const std::string& inhalt, const Kopf& felder) {
    for (;;)
        if (std::string grenze = zufallsgrenze(); frei(grenze, inhalt, felder)) return grenze;
}

std::optional<double> mp4_sekunden(std::string_view d) {
    const auto moov = kiste(d, {0, d.size()}, "moov");
    if (!moov) return std::nullopt;
    const auto mvhd = kiste(d, *moov, "mvhd");
    if (!mvhd || mvhd->ende - mvhd->anfang < 20) return std::nullopt;
    const std::size_t p = mvhd->anfang;
    const bool lang = d[p] == 1;  // version 1: 64-bit times and duration
    if (lang && mvhd->ende - p < 32) return std::nullopt;
    const std::uint64_t takt = gross_endian(d, p + (lang ? 20 : 12), 4);
    const std::uint64_t dauer = gross_endian(d, p + (lang ? 24 : 16), lang ? 8 : 4);
    const std::uint64_t unbekannt = lang ? ~std::uint64_t{0} : 0xFFFFFFFFu;
    if (takt == 0 || dauer == unbekannt) return std::nullopt;
    return static_cast<double>(dauer) / static_cast<double>(takt);
}

std::string openai_meldung(const std::string& koerper) {
    try {
        const Wert w = json_lesen(koerper);
        if (auto f = w.find("error"); w.is_object() && f != w.end() && f->is_object())
            if (auto m = f->find("message"); m != f->end() && m->is_string()) return m->get<std::string>();
    } catch (const std::exception&) {
        // not JSON: the body itself is the message
    }
    return koerper;
}

namespace {

Kopf felder_aus(const Wert& k, const std::string& stil, const std::string& sprache) {
    Kopf felder = {{"model", konfig_text(k, "modell")}, {"response_format", "json"}};
    if (!sprache.empty() && sprache != "auto") felder.emplace_back("language", sprache);
    if (const std::string prompt = prompt_aus(stil, _bias_woerter(k)); !prompt.empty())
        felder.emplace_back("prompt", prompt);
    return felder;
}

Diktat senden(const std::string& koerper, const std::string& grenze, double sekunden, const Wert& k,
              const std::string& adresse, const std::string& token,
              std::optional<std::chrono::steady_clock::time_point> frist = std::nullopt) {
    Kopf kopf;
    // Local servers need no key: without one, no Authorization header at all.
    if (const std::string schluessel = getrimmt(token); !schluessel.empty())
        kopf.emplace_back("Authorization", "Bearer " + schluessel);
    kopf.emplace_back("Content-Type", "multipart/form-data; boundary=" + grenze);
    const std::string basis = dienstadresse(adresse, true);
    const Wert antwort = frist ? einmal_ueber_leitung(basis, PFAD, koerper, kopf, *frist, openai_meldung)
                               : _ueber_leitung(basis, PFAD, koerper, kopf, 2, openai_meldung);
    if (!antwort.is_object()) throw std::runtime_error("Die Antwort des Dienstes ist kein JSON-Objekt.");
    Diktat d;
    if (auto t = antwort.find("text"); t != antwort.end() && t->is_string()) d.text = t->get<std::string>();
    d.sekunden = sekunden;
    if (auto n = antwort.find("usage"); n != antwort.end() && n->is_object())
        d.nutzung = {antwort_ganz(*n, "input_tokens"), antwort_ganz(*n, "output_tokens")};
    preise_setzen(d.nutzung, k);
    return d;
}

Diktat ton_senden(const Tonstueck& ton, const Wert& k, const std::string& adresse, const std::string& token,
                  const std::string& stil, const std::string& sprache,
                  std::optional<std::chrono::steady_clock::time_point> frist) {
    const Kopf felder = felder_aus(k, stil, sprache);
    const std::string grenze = grenze_fuer(ton.bytes, felder);
    return senden(mehrteilig(grenze, ton.dateiname, ton.typ, ton.bytes, felder), grenze, ton.sekunden, k, adresse,
                  token, frist);
}

}  // namespace

Diktat _ueber_openai(const Tonstueck& ton, const Wert& k, const std::string& adresse, const std::string& token,
                     const std::string& stil, const std::string& sprache) {
    return ton_senden(ton, k, adresse, token, stil, sprache, std::nullopt);
}

Diktat _ueber_openai(const std::filesystem::path& pfad, const Wert& k, const std::string& adresse,
                     const std::string& token, const std::string& stil, const std::string& sprache) {
    const Kopf felder = felder_aus(k, stil, sprache);
    std::string grenze = zufallsgrenze();
    std::string kopf = teilkopf(grenze, "aufnahme.m4a", "audio/mp4");
    std::string schluss = teilschluss(grenze, felder);
    // The file goes straight to its place in the body: no copy of the recording on the way.
    std::string koerper = aufnahme_lesen(pfad, kopf.size(), schluss.size());
    std::string_view ton(koerper.data() + kopf.size(), koerper.size() - kopf.size());
    const double sekunden = mp4_sekunden(ton).value_or(0.0);
    if (!frei(grenze, ton, felder)) {  // a 128-bit chance: build it afresh with a boundary that fits
        const std::string bytes(ton);
        grenze = grenze_fuer(bytes, felder);
        return senden(mehrteilig(grenze, "aufnahme.m4a", "audio/mp4", bytes, felder), grenze, sekunden, k, adresse,
                      token);
    }
    koerper.replace(0, kopf.size(), kopf);
    koerper += schluss;
    return senden(koerper, grenze, sekunden, k, adresse, token);
}

bool leer_berechnet(const Wert& k, const Diktat& d) {
    return openai_gewaehlt(k) && d.text.empty() && kosten(d.sekunden, d.nutzung) > 0.0;
}

std::string stille_wav() {
    constexpr std::uint32_t RATE = 16000, DATEN = RATE * 2;
    std::string s;
    auto feld = [&s](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    s += "RIFF";
    feld(36 + DATEN, 4);
    s += "WAVEfmt ";
    feld(16, 4);
    feld(1, 2);         // PCM
    feld(1, 2);         // mono
    feld(RATE, 4);
    feld(RATE * 2, 4);  // bytes per second
    feld(2, 2);         // bytes per frame
    feld(16, 2);        // bits per sample
    s += "data";
    feld(DATEN, 4);
    s.append(DATEN, '\0');
    return s;
}

namespace {

Pruefung pruefen(const Wert& k, std::optional<std::chrono::steady_clock::time_point> frist) {
    try {
        if (!openai_gewaehlt(k)) {
            const Wert status = _dienst(k);
            if (status.value("erreichbar", false)) return {true, "Dienst erreichbar."};
            return {false, status.value("grund", std::string("nicht erreichbar"))};
        }
        const std::string adresse = getrimmt(konfig_text(k, "server"));
        if (adresse.empty()) return {false, "Es ist keine Adresse eingetragen."};
        const Diktat d = ton_senden({stille_wav(), "stille.wav", "audio/wav", 1.0}, k, adresse,
                                    konfig_text(k, "server_token"), "", konfig_sprache(k), frist);
        return {true, d.text};
    } catch (const HttpFehler& e) {
        return {false, format("Dienst antwortet mit %d: %s", e.status, e.nachricht.c_str())};
    } catch (const std::exception& e) {
        return {false, std::string("Fehler: ") + e.what()};
    }
}

}  // namespace

std::string ohne_geheimnis(std::string text, const std::string& geheim) {
    if (geheim.empty()) return text;
    for (auto p = text.find(geheim); p != std::string::npos; p = text.find(geheim, p + 3)) text.replace(p, geheim.size(), "…");
    return text;
}

Pruefung verbindung_pruefen() { return pruefen(konfig(), std::nullopt); }

Pruefung verbindung_pruefen(const Wert& k, std::chrono::steady_clock::time_point frist) {
    Pruefung p = pruefen(k, frist);
    // A service may quote the key it refused; the line goes to a page and must not carry it.
    const std::string roh = konfig_text(k, "server_token");
    p.zeile = ohne_geheimnis(ohne_geheimnis(std::move(p.zeile), roh), getrimmt(roh));
    return p;
}

}  // namespace orvane
