#include "service/dienst.hpp"

#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "service/leitung.hpp"
#include "service/openai.hpp"
#include "service/utf8.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <sstream>
#include <unordered_set>

namespace orvane {

namespace {

constexpr auto MIRROR_ZEIT = std::chrono::seconds(10);
constexpr auto KONTINGENT_ZEIT = std::chrono::seconds(5);


bool leer(unsigned char c) { return std::isspace(c) != 0; }


double zahl(const Wert& antwort, const char* feld) {
    auto it = antwort.find(feld);
    if (it == antwort.end() || !it->is_number()) return 0.0;
    const double d = it->get<double>();
    return std::isfinite(d) ? d : 0.0;
}

// One exchange on a connection of its own, outside the slot and without retries.
Antwort einmal(const std::string& methode, const std::string& adresse, const std::string& pfad,
               const std::string& koerper, const Kopf& kopf, std::chrono::milliseconds grenze) {
    VerbindungZeiger v = leitung_oeffnen(adresse, grenze);
    try {
        v->senden(methode, anfrageziel(adresse, pfad), koerper, kopf);
        Antwort a = v->lesen();
        v->schliessen();
        return a;
    } catch (...) {
        v->schliessen();
        throw;
    }
}

}  // namespace

// A whole number from the answer; anything else (missing, null, text, out of range) is none.
std::optional<long long> antwort_ganz(const Wert& antwort, const char* feld) {
    auto it = antwort.find(feld);
    if (it == antwort.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_integer()) return it->is_number_unsigned() && it->get<unsigned long long>() >
                                                                      static_cast<unsigned long long>(
                                                                          std::numeric_limits<long long>::max())
                                             ? std::nullopt
                                             : std::optional<long long>(it->get<long long>());
    const double d = it->get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<long long>(d);
}

std::string aufnahme_lesen(const std::filesystem::path& pfad, std::size_t vorne, std::size_t hinten) {
    std::ifstream ein(pfad, std::ios::binary | std::ios::ate);
    if (!ein) throw std::runtime_error(format("Aufnahme %s ließ sich nicht lesen", pfad.string().c_str()));
    const auto groesse = static_cast<std::size_t>(std::max<std::streamoff>(0, ein.tellg()));
    std::string inhalt;
    inhalt.reserve(vorne + groesse + hinten);
    inhalt.resize(vorne + groesse);
    ein.seekg(0);
    ein.read(inhalt.data() + vorne, static_cast<std::streamsize>(groesse));
    if (ein.gcount() != static_cast<std::streamsize>(groesse) || ein.bad())
        throw std::runtime_error(format("Aufnahme %s ließ sich nicht lesen", pfad.string().c_str()));
    return inhalt;
}

std::string stil_zeile(const std::string& stil) {
    std::string s = getrimmt(stil);
    // A hand-edited file may hold CRLF line ends: CR goes the way of LF.
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

std::vector<std::string> _bias_woerter() { return _bias_woerter(konfig()); }

std::vector<std::string> _bias_woerter(const Wert& k) {
    constexpr std::size_t HOECHSTENS = 100;
    std::vector<std::string> woerter;
    auto it = k.find("fachwoerter");
    if (it == k.end() || !it->is_array()) return woerter;
    // Seen words in a hash set: one pass over the entries, however many there are.
    std::unordered_set<std::string> gesehen;
    for (const auto& eintrag : *it) {
        if (!eintrag.is_string()) continue;
        const std::string& text = eintrag.get_ref<const std::string&>();
        auto trenner = [](char c) { return c == ',' || leer(static_cast<unsigned char>(c)); };
        std::size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && trenner(text[i])) ++i;
            std::size_t ende = i;
            while (ende < text.size() && !trenner(text[ende])) ++ende;
            if (ende > i) {
                std::string wort = text.substr(i, ende - i);
                if (gesehen.insert(wort).second) woerter.push_back(std::move(wort));
                if (woerter.size() == HOECHSTENS) return woerter;
            }
            i = ende;
        }
    }
    return woerter;
}

Diktat ueber_server(const std::filesystem::path& pfad, const std::string& adresse, const std::string& token,
                    bool aufraeumen, const std::string& stil, const std::string& sprache) {
    const Wert k = konfig();
    if (openai_gewaehlt(k)) return _ueber_openai(pfad, k, adresse, token, stil, sprache);
    const std::string koerper = aufnahme_lesen(pfad);
    std::string fachwoerter;
    for (const auto& w : _bias_woerter(k)) fachwoerter += (fachwoerter.empty() ? "" : ",") + w;
    const Kopf kopf = {
        {"Authorization", "Bearer " + token},
        {"Content-Type", "audio/mp4"},
        {"X-Aufraeumen", aufraeumen ? "1" : "0"},
        {"X-Sprache", sprache.empty() ? "auto" : sprache},
        {"X-Fachwoerter", fachwoerter},
        {"X-Stil", stil_zeile(stil)},
    };
    const Wert antwort = _ueber_leitung(ohne_schraegstrich(adresse), "/v1/sprechwerk", koerper, kopf);
    if (!antwort.is_object()) throw std::runtime_error("Die Antwort des Dienstes ist kein JSON-Objekt.");
    if (auto roh = antwort.find("roh_grund"); roh != antwort.end() && wahrheit(*roh))
        zeile(format("Aufräumen ausgefallen (%s) — der Text kommt roh.",
                     roh->is_string() ? roh->get<std::string>().c_str() : roh->dump().c_str()));
    Diktat d;
    if (auto t = antwort.find("text"); t != antwort.end() && t->is_string()) d.text = t->get<std::string>();
    d.sekunden = zahl(antwort, "sekunden");
    d.nutzung = {antwort_ganz(antwort, "token_ein"), antwort_ganz(antwort, "token_aus")};
    d.dienst_sek = (zahl(antwort, "stt_ms") + zahl(antwort, "aufraeum_ms") + zahl(antwort, "warte_ms")) / 1000.0;
    return d;
}

std::optional<Wert> payg_spiegeln(const Wert& k) {
    const std::string adresse = getrimmt(konfig_text(k, "server"));
    const std::string token = getrimmt(konfig_text(k, "server_token"));
    // The mirror is the Orvane service's own; other interfaces have nothing to mirror to.
    if (adresse.empty() || token.empty() || openai_gewaehlt(k)) return std::nullopt;
    double grenze = 0.0;
    if (auto it = k.find("payg_limit_eur"); it != k.end() && it->is_number()) grenze = it->get<double>();
    const double cent = std::nearbyint(grenze * 100.0);  // the default rounding mode: an exact half goes to even
    if (!std::isfinite(cent)) throw std::invalid_argument("Das Limit für Zahlen nach Verbrauch ist keine Zahl.");
    auto an = k.find("payg");
    const std::string koerper = format("{\"an\": %s, \"grenze_cent\": %.0f}",
                                       an != k.end() && wahrheit(*an) ? "true" : "false", cent == 0.0 ? 0.0 : cent);
    const std::string basis = ohne_schraegstrich(adresse);
    const Antwort a = einmal("POST", basis, "/v1/payg", koerper,
                             {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, MIRROR_ZEIT);
    if (a.status >= 400)
        throw HttpFehler(a.status, a.grund, utf8_ersetzt(a.koerper, 200), basis + "/v1/payg", a.kopf);
    return json_lesen(a.koerper);
}

Wert _dienst() { return _dienst(konfig()); }

Wert _dienst(const Wert& k) {
    Wert status = Wert::object();
    try {
        if (openai_gewaehlt(k))
            return {{"erreichbar", false},
                    {"grund", "Die OpenAI-kompatible Schnittstelle kennt keinen Kontingentstatus."},
                    {"schnittstelle", "openai"}};
        const std::string adresse = getrimmt(konfig_text(k, "server"));
        const std::string token = getrimmt(konfig_text(k, "server_token"));
        if (adresse.empty() || token.empty()) return {{"erreichbar", false}, {"grund", "nicht eingerichtet"}};
        const std::string basis = ohne_schraegstrich(adresse);
        const Antwort a =
            einmal("GET", basis, "/v1/kontingent", "", {{"Authorization", "Bearer " + token}}, KONTINGENT_ZEIT);
        if (a.status >= 400)
            throw HttpFehler(a.status, a.grund, utf8_ersetzt(a.koerper, 200), basis + "/v1/kontingent", a.kopf);
        const Wert antwort = json_lesen(a.koerper);
        if (!antwort.is_object()) throw std::runtime_error("Die Antwort des Dienstes ist kein JSON-Objekt.");
        status["erreichbar"] = true;
        for (const auto& [name, wert] : antwort.items()) status[name] = wert;
        return status;
    } catch (const HttpFehler& e) {
        return {{"erreichbar", false}, {"grund", e.grund.empty() ? std::string(e.what()) : e.grund}};
    } catch (const std::exception& e) {
        return {{"erreichbar", false}, {"grund", e.what()}};
    } catch (...) {
        return {{"erreichbar", false}, {"grund", "unbekannter Fehler"}};
    }
}

namespace {

struct Dienstmerker {
    std::mutex riegel;
    std::string schluessel;  // the settings the kept answer belongs to
    std::chrono::steady_clock::time_point zeit;
    std::optional<Wert> antwort;
    std::optional<std::string> laeuft;  // the settings a request is under way for
    std::shared_future<Wert> kommt;
};

Dienstmerker& merker() {
    static Dienstmerker m;
    return m;
}

}  // namespace

Wert dienst_gemerkt(std::chrono::steady_clock::duration merkzeit) {
    const Wert k = konfig();
    const std::string schluessel = KONFIG().string() + '\n' + konfig_text(k, "schnittstelle") + '\n' +
                                   konfig_text(k, "server") + '\n' + konfig_text(k, "server_token");
    Dienstmerker& m = merker();
    std::unique_lock l(m.riegel);
    const auto jetzt = std::chrono::steady_clock::now();
    const bool passend = m.antwort && m.schluessel == schluessel;
    if (passend && jetzt - m.zeit < merkzeit) return *m.antwort;
    if (m.laeuft == schluessel) {
        // A request for these settings is under way: the page gets the last answer at once rather
        // than a request thread held up for up to the status's time limit.
        if (passend) return *m.antwort;
        auto kommt = m.kommt;
        l.unlock();
        return kommt.get();
    }
    std::promise<Wert> versprechen;
    m.kommt = versprechen.get_future().share();
    m.laeuft = schluessel;
    l.unlock();
    Wert antwort = _dienst(k);  // never fails
    l.lock();
    if (m.laeuft == schluessel) {
        m.laeuft.reset();
        m.antwort = antwort;
        m.schluessel = schluessel;
        m.zeit = std::chrono::steady_clock::now();
    }
    l.unlock();
    versprechen.set_value(antwort);
    return antwort;
}

}  // namespace orvane
