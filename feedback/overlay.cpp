#include "feedback/overlay.hpp"

#include "basis/ausgabe.hpp"
#include "basis/konfig.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/pillenfenster.hpp"

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

// The platform timer counts whole milliseconds.
constexpr std::chrono::milliseconds TAKT{static_cast<long>(TAKT_SEKUNDEN * 1000.0)};

double jetzt_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::optional<int> grenze(Modus m) {
    for (const auto& g : GRENZEN)
        if (g.modus == m) return g.ticks;
    return std::nullopt;
}

double pegel_anteil(double db, double empfindlichkeit) {
    const double unten = RUHE_DB - empfindlichkeit;
    const double oben = VOLL_DB - empfindlichkeit;
    if (!(db > unten)) return 0.0;  // also NaN
    return std::min(1.0, (db - unten) / (oben - unten));
}

std::vector<double>& equalizer(std::vector<double>& werte, double pegel, double t) {
    for (std::size_t i = 0; i < werte.size(); ++i) {
        const double n = static_cast<double>(i);
        const double ziel = pegel * (0.45 + 0.55 * std::fabs(std::sin(t / (520.0 + 140.0 * n) + n)));
        werte[i] += (ziel - werte[i]) * (0.11 + 0.011 * n);
    }
    return werte;
}

double lauflicht(int i, double phase) {
    const double breite = BALKEN + 5.0;
    const double position = std::fmod(phase * 2.2, breite) - 2.5;
    return std::max(0.0, 1.0 - std::fabs(i - position) * 0.5);
}

Overlay::Overlay(std::function<double()> pegel)
    : pegel_lesen(std::move(pegel)) {
    fenster = pillenfenster_oeffnen(PILLE_B, PILLE_H, ABSTAND_UNTEN, [this](Malgrund& ziel) { view.drawRect(ziel); });
}

Overlay::Overlay(std::function<double()> pegel, std::unique_ptr<Pillenfenster> f)
    : pegel_lesen(std::move(pegel)), fenster(std::move(f)) {}

Overlay::~Overlay() = default;

void Overlay::zeigen() {
    modus = Modus::hoert;
    view.werte.assign(BALKEN, 0.0);
    roh.clear();
    empfindlichkeit = konfig_zahl(konfig(), "empfindlichkeit");
    fenster->nach_vorn();
    if (!timer) takt_starten();
}

void Overlay::takt_sichern() {
    if (timer) return;
    fenster->nach_vorn();
    takt_starten();
}

void Overlay::takt_starten() {
    timer = std::make_unique<Zeitgeber>(TAKT, [this] { return takt(); });
}

bool Overlay::takt() {
    Modus m = modus.load();
    if (m == Modus::keiner) {
        fenster->ausblenden();
        timer.reset();  // safe inside the timer's own callback
        halten = 0;
        return false;
    }
    ++halten;
    if (m != view.modus) halten = 0;
    if (auto g = grenze(m); g && halten > *g) {
        if (m != Modus::denkt) {
            modus = Modus::keiner;
            return true;
        }
        zeile("Verarbeitung dauert zu lange, gebe die Anzeige frei.");
        m = Modus::fehler;
        modus = m;
        halten = 0;
    }
    view.phase += PHASEN_SCHRITT;
    view.modus = m;
    if (m == Modus::hoert) {
        const double pegel = pegel_lesen();
        roh.push_back(pegel);
        equalizer(view.werte, pegel_anteil(pegel, empfindlichkeit), jetzt_ms());
    }
    fenster->neu_zeichnen();
    return true;
}

}  // namespace orvane
