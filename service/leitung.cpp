#include "service/leitung.hpp"

#include "basis/ausgabe.hpp"
#include "basis/konfig.hpp"
#include "service/utf8.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <ctime>
#include <condition_variable>
#include <random>
#include <thread>

namespace orvane {

namespace {

struct Platz {
    std::mutex schloss;
    std::optional<Geparkt> inhalt;
};

Platz& platz() {
    // The network layer's state first, so that it is destroyed after a connection parked here.
    _netz_bereit();
    static Platz p;
    return p;
}

// Pre-warm threads under way: the end of the program waits for them.
struct Vorab {
    std::mutex schloss;
    std::condition_variable fertig;
    int laufen = 0;
};

Vorab& vorab() {
    static Vorab v;
    return v;
}

void schliessen(Verbindung* v) {
    if (v) v->schliessen();
}

}  // namespace

std::string anfrageziel(const std::string& adresse, const std::string& pfad) {
    std::string rest = adresse;
    if (auto p = rest.find("://"); p != std::string::npos) rest = rest.substr(p + 3);
    else rest.clear();
    auto schnitt = rest.find_first_of("/?#");
    std::string weg = schnitt == std::string::npos || rest[schnitt] != '/' ? "" : rest.substr(schnitt);
    weg = weg.substr(0, weg.find_first_of("?#"));
    while (!weg.empty() && weg.back() == '/') weg.pop_back();
    return weg + pfad;
}

namespace {

void schlafen(double sekunden) { _pausieren(std::chrono::duration<double>(sekunden)); }

}  // namespace

bool nochmal(int status) { return std::find(std::begin(NOCHMAL), std::end(NOCHMAL), status) != std::end(NOCHMAL); }

HttpFehler::HttpFehler(int status_, std::string grund_, std::string nachricht_, std::string url_, Kopf kopf_,
                       bool kontingent_)
    : std::runtime_error(fehlerzeile(status_, nachricht_, kopf_, kontingent_)),
      status(status_),
      grund(std::move(grund_)),
      nachricht(std::move(nachricht_)),
      url(std::move(url_)),
      kopf(std::move(kopf_)),
      kontingent(kontingent_) {}

std::string eine_zeile(std::string_view text) {
    std::string z;
    bool luecke = false;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            luecke = !z.empty();
            continue;
        }
        if (luecke) z += ' ';
        luecke = false;
        z += c;
    }
    return z;
}

namespace {

// The first value of header `name` (case-insensitive).
std::optional<std::string> kopfwert(const Kopf& kopf, std::string_view name) {
    for (const auto& [n, w] : kopf)
        if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return getrimmt(w);
    return std::nullopt;
}

const char* ueblicher_grund(int status, bool kontingent) {
    switch (status) {
        case 401: return "Zugang abgelehnt, Schlüssel (Token) prüfen.";
        case 403: return "Zugriff verweigert, Schlüssel und seine Rechte prüfen.";
        case 404: return "Modell oder Adresse prüfen.";
        case 413: return "Die Aufnahme ist größer, als der Dienst annimmt.";
        case 429:
            return kontingent ? "Kontingent des Dienstes aufgebraucht, Guthaben oder Tarif beim Anbieter prüfen."
                              : "Zu viele Anfragen oder Kontingent aufgebraucht.";
        default: return nullptr;
    }
}

// The local clock time `sekunden` from now.
std::string uhrzeit_in(double sekunden) {
    const std::time_t dann = std::time(nullptr) + static_cast<std::time_t>(std::ceil(sekunden));
    std::tm t{};
    localtime_r(&dann, &t);
    char puffer[16];
    std::strftime(puffer, sizeof puffer, "%H:%M:%S", &t);
    return puffer;
}

// Whether an error body names a used-up quota (OpenAI: code or type "insufficient_quota").
bool kontingent_genannt(const std::string& koerper) {
    try {
        const Wert w = json_lesen(koerper);
        if (!w.is_object() || !w.contains("error") || !w["error"].is_object()) return false;
        for (const char* feld : {"code", "type"})
            if (auto f = w["error"].find(feld); f != w["error"].end() && f->is_string() &&
                                               f->get<std::string>().find("quota") != std::string::npos)
                return true;
    } catch (const std::exception&) {
        // not JSON: nothing named
    }
    return false;
}

}  // namespace

std::string fehlerzeile(int status, const std::string& nachricht, const Kopf& kopf, bool kontingent) {
    std::string z = format("Dienst antwortet mit %d", status);
    if (!nachricht.empty()) z += ": " + nachricht;
    if (const char* grund = ueblicher_grund(status, kontingent)) z += std::string(" — ") + grund;
    else if (nachricht.empty()) z += ".";
    if (const auto pause = retry_after(kopf); pause && !kontingent)
        z += format(" Der Dienst bittet um %.0f s Pause: ab %s erneut versuchen (sprechwerk --nachreichen).", *pause,
                    uhrzeit_in(*pause).c_str());
    return z;
}

std::optional<double> retry_after(const Kopf& kopf) {
    const auto wert = kopfwert(kopf, "Retry-After");
    if (!wert || wert->empty()) return std::nullopt;
    if (std::all_of(wert->begin(), wert->end(), [](unsigned char c) { return std::isdigit(c); }))
        return wert->size() > 9 ? 1e9 : std::stod(*wert);
    std::tm t{};
    const char* ende = ::strptime(wert->c_str(), "%a, %d %b %Y %H:%M:%S GMT", &t);
    if (!ende || *ende != '\0') return std::nullopt;
    return std::max(0.0, std::difftime(::timegm(&t), std::time(nullptr)));
}

std::optional<Geparkt>& _leitung() { return platz().inhalt; }
std::mutex& _leitung_schloss() { return platz().schloss; }

std::optional<Geparkt> _leitung_tauschen(std::optional<Geparkt> neu) {
    std::lock_guard lock(_leitung_schloss());
    std::swap(_leitung(), neu);
    return neu;
}

double monoton() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string ohne_schraegstrich(std::string adresse) {
    adresse = getrimmt(adresse);
    while (!adresse.empty() && adresse.back() == '/') adresse.pop_back();
    return adresse;
}

namespace {

bool loopback(std::string rechner) {
    std::transform(rechner.begin(), rechner.end(), rechner.begin(), [](unsigned char c) { return std::tolower(c); });
    return rechner == "localhost" || rechner.starts_with("127.") || rechner == "[::1]" || rechner == "::1";
}

// The host of an authority "host[:port]" or "[v6][:port]".
std::string rechner_von(const std::string& autoritaet) {
    if (autoritaet.starts_with("[")) return autoritaet.substr(0, autoritaet.find(']') + 1);
    return autoritaet.substr(0, autoritaet.find(':'));
}

bool endet_mit(const std::string& s, std::string_view ende) {
    return s.size() >= ende.size() && std::equal(ende.begin(), ende.end(), s.end() - static_cast<std::ptrdiff_t>(ende.size()),
                                                 [](char a, char b) {
                                                     return std::tolower(static_cast<unsigned char>(a)) ==
                                                            std::tolower(static_cast<unsigned char>(b));
                                                 });
}

}  // namespace

std::string dienstadresse(const std::string& roh, bool openai) {
    std::string a = ohne_schraegstrich(roh);
    if (a.empty()) return a;
    if (auto fehler = adresse_fehler(a)) throw std::invalid_argument(*fehler);
    auto trenner = a.find("://");
    if (trenner == std::string::npos) {
        if (!loopback(rechner_von(a.substr(0, a.find_first_of("/?#")))))
            throw std::invalid_argument(format("Die Dienstadresse „%s\" nennt kein Schema: sie beginnt mit https:// "
                                               "(oder http:// für einen Server ohne TLS).",
                                               utf8_ersetzt(a, 200).c_str()));
        a = "http://" + a;
        trenner = 4;
    }
    const std::string rest = a.substr(trenner + 3);
    // Neither is ever sent, and user info may hold a secret: the address is not repeated.
    if (rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string::npos)
        throw std::invalid_argument("Die Dienstadresse enthält Zugangsdaten vor „@\", die nicht gesendet werden: den "
                                    "Schlüssel unter „Token\" eintragen und die Adresse ohne sie.");
    if (rest.find_first_of("?#") != std::string::npos)
        throw std::invalid_argument("Die Dienstadresse enthält eine Abfrage oder einen Anker (?… oder #…), die nicht "
                                    "gesendet werden: die Adresse ohne sie eintragen.");
    constexpr std::string_view ENDPUNKT = "/audio/transcriptions";
    if (openai && endet_mit(a, ENDPUNKT)) a = ohne_schraegstrich(a.substr(0, a.size() - ENDPUNKT.size()));
    return a;
}

namespace leitung {

void bauen() {
    try {
        const Wert k = konfig();
        std::string adresse = getrimmt(konfig_text(k, "server"));
        if (adresse.empty()) return;
        adresse = dienstadresse(adresse, konfig_text(k, "schnittstelle") == "openai");
        VerbindungZeiger neu = _leitung_neu(adresse);
        auto alt = _leitung_tauschen(Geparkt{std::move(neu), adresse, monoton()});
        if (alt) schliessen(alt->verbindung.get());
    } catch (const std::exception& e) {
        zeile(format("Verbindung ließ sich nicht vorab aufbauen (%s) — sie entsteht dann beim Senden. Nichts zu tun.",
                     e.what()));
    } catch (...) {
        zeile("Verbindung ließ sich nicht vorab aufbauen (unbekannter Fehler) — sie entsteht dann beim Senden. "
              "Nichts zu tun.");
    }
}

}  // namespace leitung

void vorwaermen() {
    try {
        {
            std::lock_guard lock(vorab().schloss);
            ++vorab().laufen;
        }
        std::thread([] {
            leitung::bauen();
            std::lock_guard lock(vorab().schloss);
            --vorab().laufen;
            vorab().fertig.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        {
            std::lock_guard lock(vorab().schloss);
            --vorab().laufen;
        }
        zeile(format("Verbindung ließ sich nicht vorab aufbauen (%s) — sie entsteht dann beim Senden. Nichts zu tun.",
                     e.what()));
    }
}

void leitungen_abbrechen() {
    _netz_anhalten();
    {
        std::unique_lock lock(vorab().schloss);
        vorab().fertig.wait_for(lock, std::chrono::seconds(1), [] { return vorab().laufen == 0; });
    }
    if (auto alt = _leitung_tauschen(std::nullopt)) schliessen(alt->verbindung.get());
}

Genommen _leitung_holen(const std::string& adresse) {
    std::optional<Geparkt> alt;
    {
        std::lock_guard lock(_leitung_schloss());
        std::swap(alt, _leitung());
    }
    // A connection the service closed while it lay parked is passed by before anything is written
    // on it: once the request is out, a failure could no longer be told from a real one.
    if (alt && alt->adresse == adresse && monoton() - alt->zeit < LIEGEZEIT && alt->verbindung->offen())
        return {std::move(alt->verbindung), true};
    if (alt) schliessen(alt->verbindung.get());
    return {_leitung_neu(adresse), false};
}

namespace {

std::atomic<double> erste_pause{0.5};

// The start of a text that is no JSON, on one line, for a message.
std::string anfang(const std::string& koerper) {
    const std::string z = eine_zeile(koerper);
    const std::string kurz = utf8_ersetzt(z, 80);
    return "„" + kurz + (kurz.size() < z.size() ? " …" : "") + "\"";
}

// A 2xx or 3xx answer's body as JSON, or an error that says what came instead.
Wert antwort_json(const Antwort& a) {
    if (a.status >= 300) {
        // Redirects stay unfollowed: the key is never sent on to another host.
        const auto ziel = kopfwert(a.kopf, "Location");
        if (ziel && !ziel->empty())
            throw std::runtime_error(format("Der Dienst (Status %d) leitet nach %s um — Adresse in den Einstellungen "
                                            "anpassen.",
                                            a.status, utf8_ersetzt(eine_zeile(*ziel), 200).c_str()));
        throw std::runtime_error(format("Der Dienst antwortet mit %d ohne Text.", a.status));
    }
    const std::string typ = kopfwert(a.kopf, "Content-Type").value_or("ohne Inhaltstyp");
    if (const auto packung = kopfwert(a.kopf, "Content-Encoding"); packung && !packung->empty() && *packung != "identity")
        throw std::runtime_error(format("Der Dienst schickt die Antwort gepackt (%s), obwohl sie ungepackt erbeten "
                                        "war — liegt ein Proxy dazwischen?",
                                        utf8_ersetzt(eine_zeile(*packung), 40).c_str()));
    if (eine_zeile(a.koerper).empty())
        throw std::runtime_error(format("Die Antwort des Dienstes (Status %d) ist leer.", a.status));
    try {
        return json_lesen(a.koerper);
    } catch (const JsonFehler&) {
        throw std::runtime_error(format("Die Antwort des Dienstes (Status %d, %s) ist kein JSON: %s", a.status,
                                        utf8_ersetzt(eine_zeile(typ), 60).c_str(), anfang(a.koerper).c_str()));
    }
}

// The failure `e` of a request whose last byte had been written, as the same kind of failure
// marked `gesendet`, its text saying why it is not sent again.
[[noreturn]] void nach_dem_senden(const NetzFehler& e) {
    const std::string text = std::string(e.what()) +
                             ", nachdem die Anfrage ganz gesendet war — der Dienst hat sie vielleicht erhalten (und "
                             "berechnet), darum ging sie nicht noch einmal los.";
    if (dynamic_cast<const ZEITLIMIT*>(&e)) {
        ZEITLIMIT z(text);
        z.gesendet = true;
        throw z;
    }
    NetzFehler n(text);
    n.gesendet = true;
    throw n;
}

// An error answer as HttpFehler, any other as its JSON.
Wert auswerten(const Antwort& a, const std::string& url, const Meldung& meldung) {
    if (a.status >= 400)
        throw HttpFehler(a.status, a.grund, utf8_ersetzt(eine_zeile(meldung ? meldung(a.koerper) : a.koerper), 200),
                         url, a.kopf, a.status == 429 && kontingent_genannt(a.koerper));
    return antwort_json(a);
}

}  // namespace

void leitung_pause_ersetzen(double erste) { erste_pause = erste; }

double _pause(int versuch) {
    thread_local std::mt19937_64 zufall{std::random_device{}()};
    const double r = std::uniform_real_distribution<double>(0.0, 1.0)(zufall);
    const double erste = erste_pause.load();
    return std::min(8.0 * erste, erste * std::pow(2.0, versuch)) * (0.5 + r / 2.0);
}

Wert _ueber_leitung(const std::string& adresse, const std::string& pfad, const std::string& koerper,
                    const Kopf& kopf, int versuche, const Meldung& meldung) {
    const std::string ziel = anfrageziel(adresse, pfad);
    for (int n = 0;; ++n) {
        const bool letzter = n >= versuche - 1;
        VerbindungZeiger verbindung = _leitung_holen(adresse).verbindung;
        bool gesendet = false;
        Antwort antwort;
        try {
            verbindung->frist_setzen(std::chrono::steady_clock::now() + 2 * leitung_zeitlimit());
            verbindung->senden("POST", ziel, koerper, kopf);
            gesendet = true;
            antwort = verbindung->lesen();
        } catch (const Abgebrochen&) {
            verbindung->schliessen();
            throw;
        } catch (const NetzFehler& e) {
            verbindung->schliessen();
            // Whatever broke after the last byte, the service may have the request: a parked
            // connection that died is found before the request is written (_leitung_holen).
            if (gesendet) nach_dem_senden(e);
            if (letzter) throw;
            zeile(format("Netz war kurz weg (%s), noch ein Versuch.", e.what()));
            schlafen(_pause(n));
            continue;
        } catch (...) {
            verbindung->schliessen();
            throw;
        }
        verbindung->schliessen();
        const bool kontingent = antwort.status == 429 && kontingent_genannt(antwort.koerper);
        const auto bitte = retry_after(antwort.kopf);
        if (nochmal(antwort.status) && !letzter && !kontingent && bitte.value_or(0.0) <= WARTE_GRENZE) {
            zeile(format("Dienst antwortet %d, noch ein Versuch.", antwort.status));
            schlafen(bitte ? *bitte : _pause(n));
            continue;
        }
        return auswerten(antwort, adresse + pfad, meldung);
    }
}

Wert einmal_ueber_leitung(const std::string& adresse, const std::string& pfad, const std::string& koerper,
                          const Kopf& kopf, std::chrono::steady_clock::time_point frist, const Meldung& meldung) {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(frist - std::chrono::steady_clock::now());
    if (rest <= std::chrono::milliseconds(0)) throw ZEITLIMIT("Zeit abgelaufen, bevor die Anfrage begann.");
    VerbindungZeiger v = leitung_oeffnen(adresse, std::min(rest, leitung_zeitlimit()), frist);
    Antwort antwort;
    bool gesendet = false;
    try {
        v->senden("POST", anfrageziel(adresse, pfad), koerper, kopf);
        gesendet = true;
        antwort = v->lesen();
    } catch (const Abgebrochen&) {
        v->schliessen();
        throw;
    } catch (const NetzFehler& e) {
        v->schliessen();
        if (gesendet) nach_dem_senden(e);
        throw;
    } catch (...) {
        v->schliessen();
        throw;
    }
    v->schliessen();
    return auswerten(antwort, adresse + pfad, meldung);
}

}  // namespace orvane
