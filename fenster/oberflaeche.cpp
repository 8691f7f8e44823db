#include "fenster/oberflaeche.hpp"

#include "basis/ausgabe.hpp"
#include "basis/c_griff.hpp"
#include "basis/datei.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "fenster/dienstwege.hpp"
#include "fenster/server.hpp"
#include "plattform/anschluss.hpp"
#include "plattform/fenster.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/leiste.hpp"
#include "plattform/zwischenablage.hpp"
#include "service/openai.hpp"
#include "system/seite.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace orvane {
namespace {

constexpr auto OEFFNEN_NACH = std::chrono::milliseconds(600);
// The pending folder is looked at this often for the tray's count (a send from a terminal, a
// recording kept, one sent from the page: all show within this time).
constexpr auto WARTENDE_TAKT = std::chrono::seconds(3);
// The window's process loads the web engine before its window stands: seconds on a busy machine.
constexpr auto HOLEN_HOECHSTENS = std::chrono::seconds(15);

bool zugang_da(const Wert& k) {
    auto wahr = [&](const char* s) { auto it = k.find(s); return it != k.end() && wahrheit(*it); };
    // A local OpenAI-compatible server needs no key, as at start-up.
    return k.is_object() && wahr("server") && (openai_gewaehlt(k) || wahr("server_token"));
}

std::string darstellung(const std::exception& e) {
    int stand = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &stand),
                                                     &std::free);
    return std::string(stand == 0 && name ? name.get() : typeid(e).name()) + "(\"" + e.what() + "\")";
}

}  // namespace

Oberflaeche::Oberflaeche(std::function<void()> beenden) : beenden_(std::move(beenden)) {
    server_ = steuerserver_starten([this](const Wert&) { nach_speichern(); }, [this] { return holen(); });
    leiste_ = leiste_anlegen(ressource(LEISTEN_SYMBOL), Leistenmenue{[this] { zeigen(); },
                                                                     [this] {
                                                                         if (beenden_) beenden_();
                                                                     },
                                                                     [] {
                                                                         if (dienstwege().letzten_einfuegen)
                                                                             dienstwege().letzten_einfuegen();
                                                                     }});
    wartende_zaehlen();
    wartende_ = std::make_unique<Zeitgeber>(WARTENDE_TAKT, [this] {
        wartende_zaehlen();
        return true;
    });
    marke_schreiben();
}

// The server goes first (by its place among the members): no request thread outlives what it reaches.
Oberflaeche::~Oberflaeche() { endet_ = true; }

int Oberflaeche::port() const { return server_->port(); }

std::string Oberflaeche::adresse() const { return getrimmt(marke_zeile(port(), TOKEN())); }

void Oberflaeche::wartende_zaehlen() {
    if (leiste_ && dienstwege().anzahl) leiste_->wartende_zeigen(dienstwege().anzahl());
}

void Oberflaeche::zeigen(std::function<void(const std::optional<std::string>&)> gezeigt) {
    if (!fenster_) fenster_ = einstellungsfenster(adresse(), (programmordner() / "sprechwerk").string());
    fenster_->zeigen([gezeigt = std::move(gezeigt)](const std::optional<std::string>& fehler) {
        if (gezeigt) gezeigt(fehler);
    });
}

void Oberflaeche::oeffnen() {
    zeigen([](const std::optional<std::string>& fehler) {
        if (!fehler) {
            zeile("Fenster geöffnet.");
        } else {
            zeile("Fenster ließ sich nicht öffnen: " + darstellung(std::runtime_error(*fehler)));
        }
    });
}

std::optional<std::string> Oberflaeche::holen() {
    struct Ausgang {
        std::mutex riegel;
        std::condition_variable da;
        std::optional<std::optional<std::string>> fehler;
    };
    auto ausgang = std::make_shared<Ausgang>();
    im_hauptfaden([this, lebt = std::weak_ptr<int>(lebt_), ausgang] {
        if (lebt.expired()) return;
        zeigen([ausgang](const std::optional<std::string>& fehler) {
            const std::lock_guard g(ausgang->riegel);
            ausgang->fehler = fehler;
            ausgang->da.notify_all();
        });
    });
    const auto ende = std::chrono::steady_clock::now() + HOLEN_HOECHSTENS;
    std::unique_lock g(ausgang->riegel);
    // In short steps: a surface that goes meanwhile must not wait for this request.
    while (!ausgang->fehler && !endet_ && std::chrono::steady_clock::now() < ende)
        ausgang->da.wait_for(g, std::chrono::milliseconds(100));
    if (ausgang->fehler) return *ausgang->fehler;
    return std::string("Das Fenster erschien nicht rechtzeitig.");
}

void Oberflaeche::spaeter_oeffnen() {
    oeffner_ = std::make_unique<Zeitgeber>(OEFFNEN_NACH, [this] {
        oeffnen();
        return false;
    });
}

void Oberflaeche::marke_schreiben() const {
    const auto pfad = MARKE();
    try {
        privat_schreiben(pfad, marke_zeile(port(), TOKEN()));
    } catch (const std::exception& e) {
        throw std::runtime_error("Markendatei " + pfad.string() + " nicht schreibbar: " + e.what());
    }
}

void Oberflaeche::marke_entfernen() const {
    if (marke_lesen() != adresse()) return;
    std::error_code ec;
    std::filesystem::remove(MARKE(), ec);
}

void Oberflaeche::auf_zugang_warten() { warten_auf_zugang_ = true; }

// The file is read afresh, so a record that holds only some keys counts too.
void Oberflaeche::nach_speichern() {
    if (warten_auf_zugang_ && zugang_da(konfig()) && warten_auf_zugang_.exchange(false)) hauptschleife_beenden();
}

void Oberflaeche::abschliessen() const {
    marke_entfernen();
    seite_wegraeumen(adresse());  // a browser's forwarding file to this instance's page
    try {
        zwischenablage_uebergeben();
    } catch (const std::exception&) {
        // without a display there is no clipboard to hand over
    }
}

std::unique_ptr<Oberflaeche> oberflaeche_anschliessen(std::unique_ptr<Oberflaeche> laufend,
                                                      std::function<void()> beenden) {
    try {
        if (laufend) {
            laufend->marke_schreiben();  // running since the first-run setup, which took its marker away
            return laufend;
        }
        auto neu = std::make_unique<Oberflaeche>(std::move(beenden));
        zeile(format("Oberfläche läuft auf 127.0.0.1:%d", neu->port()));
        if (!::isatty(1)) neu->spaeter_oeffnen();
        return neu;
    } catch (const std::exception& e) {
        zeile(format("Fenster nicht verfügbar (%s), Orvane läuft trotzdem.", e.what()));
        return laufend;
    }
}

Ersteinrichtung zugang_abwarten(std::function<void()> beenden, std::unique_ptr<Oberflaeche>& oberflaeche) {
    try {
        oberflaeche = std::make_unique<Oberflaeche>(std::move(beenden));
        oberflaeche->auf_zugang_warten();
        zeile(format("Oberfläche läuft auf 127.0.0.1:%d", oberflaeche->port()));
    } catch (const std::exception& e) {
        oberflaeche.reset();
        zeile(format("Oberfläche ließ sich nicht starten: %s", e.what()));
        return Ersteinrichtung::ohne_oberflaeche;
    }
    oberflaeche->oeffnen();
    hauptschleife_laufen();  // until the page has saved the service access, or the user quits
    // From here on the dictation service starts from its first step; its single-instance check
    // must not find this very process.
    oberflaeche->marke_entfernen();
    return oberflaeche->zugang_gekommen() ? Ersteinrichtung::zugang_da : Ersteinrichtung::beendet;
}

}  // namespace orvane
