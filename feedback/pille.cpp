#include "feedback/pille.hpp"

#include "feedback/overlay.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace orvane {
namespace {

constexpr double SCHRIFT_PX = 11.0;
constexpr double LUECKE = 6.0;

void farbe_setzen(Malgrund& m, Farbe f) { m.farbe(f.rot, f.gruen, f.blau, f.alpha); }

Farbe weiss(double stufe, double alpha) { return {stufe, stufe, stufe, alpha}; }

// The drawing counts y upward from the bottom edge; the drawing target counts downward from the top.
struct Flaeche {
    Malgrund& m;
    double y(double y_unten) const { return m.hoehe - y_unten; }

    // A rectangle with elliptical corners, given by its lower left corner; radii are clamped to
    // half the sides.
    void abgerundet(double x, double y_unten, double b, double hoehe, double r) const {
        const double rx = std::min(r, b / 2.0);
        const double ry = std::min(r, hoehe / 2.0);
        const double oben = y(y_unten + hoehe);
        const double pi = std::numbers::pi;
        m.teilpfad_neu();
        ecke(x + b - rx, oben + ry, rx, ry, -pi / 2.0, 0.0);
        ecke(x + b - rx, oben + hoehe - ry, rx, ry, 0.0, pi / 2.0);
        ecke(x + rx, oben + hoehe - ry, rx, ry, pi / 2.0, pi);
        ecke(x + rx, oben + ry, rx, ry, pi, 1.5 * pi);
        m.pfad_schliessen();
    }

    void ecke(double mx, double my, double rx, double ry, double von, double bis) const {
        if (rx <= 0.0 || ry <= 0.0) {
            m.linie_zu(mx, my);
            return;
        }
        m.ellipsenbogen(mx, my, rx, ry, von, bis);
    }

    void linie(double x1, double y1, double x2, double y2, double breite) const {
        m.pfad_neu();
        m.gehe_zu(x1, y(y1));
        m.linie_zu(x2, y(y2));
        m.strich(breite);
    }

    // A line of text in the system font at 11 points (pixels, as on a 1x screen), its lower left
    // corner at (x, y_unten).
    void text(const char* t, double x, double y_unten, Textmass g) const {
        m.text(t, SCHRIFT_PX, x, y(y_unten + g.hoehe));
    }
};

void pause_zeichnen(Malgrund& ziel, const Flaeche& f, double breite, double mitte) {
    const auto g = ziel.text_messen("Pause", SCHRIFT_PX);
    double x = (breite - (MIKRO_B + LUECKE + g.breite)) / 2.0;
    x += mikrofon_aus(ziel, x, mitte) + LUECKE;
    farbe_setzen(ziel, weiss(1.0, 0.95));
    f.text("Pause", x, mitte - g.hoehe / 2.0, g);
}

void wort_zeichnen(Malgrund& ziel, const Flaeche& f, Modus modus, double breite, double mitte) {
    const bool fehler = modus == Modus::fehler;
    farbe_setzen(ziel, fehler ? Farbe{1.0, 0.55, 0.48, 0.98} : weiss(1.0, 0.95));
    const char* wort = fehler ? "Fehler" : modus == Modus::nichts ? "Nichts gehört" : "Kopiert";
    const auto g = ziel.text_messen(wort, SCHRIFT_PX);
    f.text(wort, (breite - g.breite) / 2.0, mitte - g.hoehe / 2.0, g);
}

void balken_zeichnen(const PillenView& v, const Flaeche& f, double breite, double hoehe, double mitte) {
    const bool denkt = v.modus == Modus::denkt;
    if (!denkt) farbe_setzen(f.m, akzent(0.95));
    const double gesamt = BALKEN * BALKEN_B + (BALKEN - 1) * BALKEN_L;
    double x = (breite - gesamt) / 2.0;
    for (int i = 0; i < BALKEN; ++i) {
        double anteil = 0.0;
        if (denkt) {
            const double hell = lauflicht(i, v.phase);
            anteil = 0.14 + 0.7 * hell;
            farbe_setzen(f.m, akzent(0.22 + 0.7 * hell));
        } else if (static_cast<std::size_t>(i) < v.werte.size()) {
            anteil = v.werte[static_cast<std::size_t>(i)];
        }
        const double h = (BALKEN_B + anteil * (hoehe - LUFT - BALKEN_B)) * BALKEN_SKALA;
        f.m.pfad_neu();
        f.abgerundet(x, mitte - h / 2.0, BALKEN_B, h, BALKEN_B / 2.0);
        f.m.fuellen();
        x += BALKEN_B + BALKEN_L;
    }
}

}  // namespace

Farbe akzent(double alpha) { return {0.851, 0.467, 0.341, alpha}; }

PillenView::PillenView() : werte(BALKEN, 0.0) {}

void PillenView::drawRect(Malgrund& ziel) const {
    const Flaeche f{ziel};
    const double breite = ziel.breite;
    const double hoehe = ziel.hoehe;
    const double mitte = hoehe / 2.0;
    ziel.sichern();
    farbe_setzen(ziel, weiss(modus == Modus::pause ? 0.34 : 0.05, 0.92));
    ziel.pfad_neu();
    f.abgerundet(0.0, 0.0, breite, hoehe, hoehe / 2.0);
    ziel.fuellen();
    switch (modus) {
        case Modus::pause: pause_zeichnen(ziel, f, breite, mitte); break;
        case Modus::kopiert:
        case Modus::nichts:
        case Modus::fehler: wort_zeichnen(ziel, f, modus, breite, mitte); break;
        default: balken_zeichnen(*this, f, breite, hoehe, mitte); break;
    }
    ziel.zuruecksetzen();
}

double mikrofon_aus(Malgrund& ziel, double x, double mitte) {
    const Flaeche f{ziel};
    farbe_setzen(ziel, Farbe{ROT.rot, ROT.gruen, ROT.blau, 0.95});
    const double mx = x + MIKRO_B / 2.0;
    const double oben = mitte + MIKRO_H / 2.0;
    const double unten = mitte - MIKRO_H / 2.0;

    ziel.pfad_neu();
    f.abgerundet(mx - 2.3, oben - 8.0, 4.6, 8.0, 2.3);
    ziel.fuellen();

    // The stirrup: the lower half circle around the capsule's lower end.
    const double bogen_y = oben - 8.0 + 1.6;
    const double radius = MIKRO_B / 2.0 - 0.7;
    ziel.pfad_neu();
    ziel.kreisbogen(mx, f.y(bogen_y), radius, 0.0, std::numbers::pi);
    ziel.strich(1.4);

    f.linie(mx, bogen_y - radius, mx, unten + 0.4, 1.4);
    f.linie(x - 1.2, unten - 0.4, x + MIKRO_B + 1.2, oben + 0.4, 1.7);
    return MIKRO_B;
}

Raster pille_rastern(const PillenView& view, int skala) {
    return bild_rastern(PILLE_B, PILLE_H, skala, [&](Malgrund& ziel) { view.drawRect(ziel); });
}

Rgba Raster::farbe(int x, int y) const {
    const std::uint32_t p = pixel.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(breite) + static_cast<std::size_t>(x));
    const int a = static_cast<int>(p >> 24);
    auto kanal = [&](int verschiebung) {
        const int v = static_cast<int>((p >> verschiebung) & 0xFF);
        return a == 0 ? 0 : std::min(255, (v * 255 + a / 2) / a);
    };
    return {kanal(16), kanal(8), kanal(0), a};
}

}  // namespace orvane
