#include "fenster/oberflaeche.hpp"

#include "fenster/server.hpp"
#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "plattform/anschluss.hpp"
#include "basis/c_griff.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/zwischenablage.hpp"
#include "service/openai.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace orvane::oberflaeche {
namespace {

constexpr auto OEFFNEN_NACH = std::chrono::milliseconds(600);

// The menu's action target.
class Steuerung {
public:
    explicit Steuerung(std::function<void()> beenden) : beenden_(std::move(beenden)) {}
    void fensterZeigen();
    void beenden() const {
        if (beenden_) beenden_();
    }

private:
    std::function<void()> beenden_;
};

// Keep-alive record: what the control surface made lives as long as the process.
struct AmLeben {
    std::optional<int> port;
    std::unique_ptr<Steuerung> steuerung;
    std::unique_ptr<Leiste> leiste;
    std::unique_ptr<Einstellungsfenster> fenster;
    std::unique_ptr<Zeitgeber> oeffner;
};

AmLeben& _am_leben() {
    // Never destroyed: an exit through std::exit must not tear down toolkit objects on its way out.
    static AmLeben& a = *std::make_unique<AmLeben>().release();
    return a;
}

// Set while the first-run surface waits for the service access; written by request threads.
std::atomic<bool> warten_auf_zugang{false};

bool zugang_da(const Wert& k) {
    auto wahr = [&](const char* s) { auto it = k.find(s); return it != k.end() && wahrheit(*it); };
    // A local OpenAI-compatible server needs no key, as at start-up.
    return k.is_object() && wahr("server") && (openai_gewaehlt(k) || wahr("server_token"));
}

// Request thread: a save that brings the service access ends the first-run wait. The file is read
// afresh, so a record that holds only some keys counts too.
void nach_speichern(const Wert&) {
    if (warten_auf_zugang && zugang_da(konfig()) && warten_auf_zugang.exchange(false)) hauptschleife_beenden();
}

Steuerung& steuerung() {
    auto& a = _am_leben();
    if (!a.steuerung) a.steuerung = std::make_unique<Steuerung>(nullptr);
    return *a.steuerung;
}

Einstellungsfenster& _fenster_bauen() { return *(_am_leben().fenster = einstellungsfenster_bauen(adresse())); }

void Steuerung::fensterZeigen() {
    auto& a = _am_leben();
    Einstellungsfenster& f = a.fenster ? *a.fenster : _fenster_bauen();
    f.zeigen();
}

// The marker holds the token: only the user may read it.
void marke_schreiben(int port) {
    const std::string zeile = marke_zeile(port, TOKEN());
    const auto pfad = MARKE();
    Fd fd(::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd || ::fchmod(fd.get(), 0600) != 0 ||
        ::write(fd.get(), zeile.data(), zeile.size()) != static_cast<ssize_t>(zeile.size()))
        throw std::runtime_error("Markendatei " + pfad.string() + " nicht schreibbar: " + std::strerror(errno));
}

std::string darstellung(const std::exception& e) {
    int stand = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &stand),
                                                     &std::free);
    return std::string(stand == 0 && name ? name.get() : typeid(e).name()) + "(\"" + e.what() + "\")";
}

}  // namespace

std::string adresse() {
    const auto& port = _am_leben().port;
    return port ? getrimmt(marke_zeile(*port, TOKEN())) : std::string();
}

int starten(std::function<void()> beenden) {
    auto& a = _am_leben();
    a.steuerung = std::make_unique<Steuerung>(std::move(beenden));
    a.port = steuerserver_starten(nach_speichern);
    Steuerung& s = steuerung();
    a.leiste = leiste_anlegen(ressource(LEISTEN_SYMBOL), Leistenmenue{[&s] { s.fensterZeigen(); }, [&s] { s.beenden(); }});
    static const bool abgemeldet = std::atexit([] { marke_entfernen(); }) == 0;
    (void)abgemeldet;
    marke_schreiben(*a.port);
    return *a.port;
}

void zeigen() { steuerung().fensterZeigen(); }

void oeffnen() {
    try {
        zeigen();
        zeile("Fenster geöffnet.");
    } catch (const std::exception& e) {
        zeile("Fenster ließ sich nicht öffnen: " + darstellung(e));
    }
}

void marke_entfernen() {
    const std::string eigene = adresse();
    if (eigene.empty() || marke_lesen() != eigene) return;
    std::error_code ec;
    std::filesystem::remove(MARKE(), ec);
}

void abschliessen() {
    marke_entfernen();
    try {
        zwischenablage_uebergeben();
    } catch (const std::exception&) {
        // without a display there is no clipboard to hand over
    }
}

}  // namespace orvane::oberflaeche

namespace orvane {

void oberflaeche_anschliessen(std::function<void()> beenden) {
    using namespace oberflaeche;
    try {
        if (auto port = _am_leben().port) {
            marke_schreiben(*port);  // running since the first-run setup, which took its marker away
            return;
        }
        const int port = starten(std::move(beenden));
        zeile(format("Oberfläche läuft auf 127.0.0.1:%d", port));
        if (!::isatty(1)) _am_leben().oeffner = std::make_unique<Zeitgeber>(OEFFNEN_NACH, [] {
            oeffnen();
            return false;
        });
    } catch (const std::exception& e) {
        zeile(format("Fenster nicht verfügbar (%s), Orvane läuft trotzdem.", e.what()));
    }
}

Ersteinrichtung zugang_abwarten(std::function<void()> beenden) {
    using namespace oberflaeche;
    warten_auf_zugang = true;
    try {
        zeile(format("Oberfläche läuft auf 127.0.0.1:%d", starten(std::move(beenden))));
    } catch (const std::exception& e) {
        warten_auf_zugang = false;
        zeile(format("Oberfläche ließ sich nicht starten: %s", e.what()));
        return Ersteinrichtung::ohne_oberflaeche;
    }
    oeffnen();
    hauptschleife_laufen();  // until the page has saved the service access, or the user quits
    const bool gespeichert = !warten_auf_zugang.exchange(false);
    // From here on the dictation service starts from its first step; its single-instance check
    // must not find this very process.
    marke_entfernen();
    return gespeichert ? Ersteinrichtung::zugang_da : Ersteinrichtung::beendet;
}

}  // namespace orvane
