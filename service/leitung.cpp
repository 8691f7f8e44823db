#include "service/leitung.hpp"

#include "basis/ausgabe.hpp"
#include "basis/konfig.hpp"
#include "service/utf8.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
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

HttpFehler::HttpFehler(int status_, std::string grund_, std::string nachricht_, std::string url_, Kopf kopf_)
    : std::runtime_error(format("HTTP %d: %s", status_, nachricht_.c_str())),
      status(status_),
      grund(std::move(grund_)),
      nachricht(std::move(nachricht_)),
      url(std::move(url_)),
      kopf(std::move(kopf_)) {}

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

namespace leitung {

void bauen() {
    try {
        std::string adresse = getrimmt(konfig_text(konfig(), "server"));
        if (adresse.empty()) return;
        adresse = ohne_schraegstrich(adresse);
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
    if (alt && alt->adresse == adresse && monoton() - alt->zeit < LIEGEZEIT)
        return {std::move(alt->verbindung), true};
    if (alt) schliessen(alt->verbindung.get());
    return {_leitung_neu(adresse), false};
}

namespace {
std::atomic<double> erste_pause{0.5};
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
        auto [verbindung, gewaermt] = _leitung_holen(adresse);
        bool gesendet = false;
        Antwort antwort;
        try {
            verbindung->senden("POST", ziel, koerper, kopf);
            gesendet = true;
            antwort = verbindung->lesen();
        } catch (const Abgebrochen&) {
            verbindung->schliessen();
            throw;
        } catch (const NetzFehler& e) {
            verbindung->schliessen();
            const bool spaet = gesendet && dynamic_cast<const ZEITLIMIT*>(&e) != nullptr;
            if (letzter || spaet || !(gewaermt || !gesendet)) throw;
            zeile(format("Netz war kurz weg (%s), noch ein Versuch.", e.what()));
            schlafen(_pause(n));
            continue;
        } catch (...) {
            verbindung->schliessen();
            throw;
        }
        verbindung->schliessen();
        if (nochmal(antwort.status) && !letzter) {
            zeile(format("Dienst antwortet %d, noch ein Versuch.", antwort.status));
            schlafen(_pause(n));
            continue;
        }
        if (antwort.status >= 400)
            throw HttpFehler(antwort.status, antwort.grund,
                             utf8_ersetzt(meldung ? meldung(antwort.koerper) : antwort.koerper, 200), adresse + pfad,
                             antwort.kopf);
        return json_lesen(antwort.koerper);
    }
}

}  // namespace orvane
