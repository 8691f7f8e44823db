#include "feedback/overlay.hpp"
#include "feedback/pille.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>

namespace orvane {
namespace {

constexpr int SKALA = 4;  // pixels per point, for geometry to a quarter point

// The pixel under a point given as the drawing counts it (y upward from the bottom).
Rgba bei(const Raster& r, double x, double y_unten) {
    const int px = static_cast<int>(std::floor(x * SKALA));
    const int py = static_cast<int>(std::floor((PILLE_H - y_unten) * SKALA));
    return r.farbe(px, py);
}

bool nahe(Rgba p, int r, int g, int b, int toleranz = 15) {
    return std::abs(p.r - r) <= toleranz && std::abs(p.g - g) <= toleranz && std::abs(p.b - b) <= toleranz;
}

// The accent at alpha 0.95 over the dark background.
bool ist_balken(Rgba p) { return p.a > 240 && nahe(p, 208, 114, 84); }
bool ist_rot(Rgba p) { return p.a > 240 && p.r > 150 && p.r - p.g > 90; }
bool ist_dunkel(Rgba p) { return nahe(p, 13, 13, 13, 3) && std::abs(p.a - 235) <= 2; }

double balken_mitte(int i) { return 22.0 + 6.5 * i + BALKEN_B / 2.0; }

// Top and bottom (in points, y upward) of the bar pixels in the central column of bar i.
struct Spanne {
    double unten;
    double oben;
    double hoehe() const { return oben - unten; }
};
Spanne balken_spanne(const Raster& r, int i, int schwelle_rot = 110) {
    const int px = static_cast<int>(std::floor(balken_mitte(i) * SKALA));
    int erste = -1, letzte = -1;
    for (int py = 0; py < r.hoehe; ++py)
        if (r.farbe(px, py).r > schwelle_rot) {
            if (erste < 0) erste = py;
            letzte = py;
        }
    if (erste < 0) return {PILLE_H / 2.0, PILLE_H / 2.0};
    return {PILLE_H - (letzte + 1.0) / SKALA, PILLE_H - static_cast<double>(erste) / SKALA};
}

double soll_hoehe(double anteil) { return (BALKEN_B + anteil * (PILLE_H - LUFT - BALKEN_B)) * BALKEN_SKALA; }

PillenView ansicht(Modus m, std::vector<double> werte = std::vector<double>(BALKEN, 0.0), double phase = 0.0) {
    PillenView v;
    v.modus = m;
    v.werte = std::move(werte);
    v.phase = phase;
    return v;
}

struct Kasten {
    double links = 1e9, rechts = -1e9, unten = 1e9, oben = -1e9;
    bool leer() const { return rechts < links; }
    double mitte_x() const { return (links + rechts) / 2.0; }
    double mitte_y() const { return (unten + oben) / 2.0; }
};
template <typename F>
Kasten kasten(const Raster& r, F passt) {
    Kasten k;
    for (int py = 0; py < r.hoehe; ++py)
        for (int px = 0; px < r.breite; ++px)
            if (passt(r.farbe(px, py))) {
                k.links = std::min(k.links, static_cast<double>(px) / SKALA);
                k.rechts = std::max(k.rechts, (px + 1.0) / SKALA);
                k.oben = std::max(k.oben, PILLE_H - static_cast<double>(py) / SKALA);
                k.unten = std::min(k.unten, PILLE_H - (py + 1.0) / SKALA);
            }
    return k;
}

TEST(PillenZeichnung, HintergrundIstEineKapselMitRundenEnden) {
    for (Modus m : {Modus::keiner, Modus::hoert, Modus::denkt, Modus::kopiert, Modus::fehler, Modus::pause}) {
        const auto r = pille_rastern(ansicht(m), SKALA);
        ASSERT_EQ(r.breite, 118 * SKALA);
        ASSERT_EQ(r.hoehe, 30 * SKALA);
        const int grau = m == Modus::pause ? 87 : 13;
        SCOPED_TRACE(std::string(modus_name(m)));
        EXPECT_TRUE(nahe(bei(r, 4.0, 15.0), grau, grau, grau, 3));
        EXPECT_NEAR(bei(r, 4.0, 15.0).a, 235, 2);
        EXPECT_NEAR(bei(r, 114.0, 15.0).a, 235, 2);
        EXPECT_NEAR(bei(r, 59.0, 0.2).a, 235, 2);
        EXPECT_NEAR(bei(r, 59.0, 29.8).a, 235, 2);
        // Corners outside the half circles of radius 15 stay transparent.
        for (auto [x, y] : {std::pair{1.0, 1.0}, {117.0, 1.0}, {1.0, 29.0}, {117.0, 29.0}, {3.0, 4.0}})
            EXPECT_EQ(bei(r, x, y).a, 0) << x << "," << y;
    }
}

TEST(PillenZeichnung, OhneModusZwoelfPunkteImAbstandVonSechseinhalb) {
    const auto r = pille_rastern(ansicht(Modus::keiner), SKALA);
    for (int i = 0; i < BALKEN; ++i) {
        EXPECT_TRUE(ist_balken(bei(r, balken_mitte(i), 15.0))) << i;
        const auto s = balken_spanne(r, i);
        EXPECT_NEAR(s.hoehe(), 2.375, 0.3) << i;
        // Between two bars lies the background.
        if (i < BALKEN - 1) {
            EXPECT_TRUE(ist_dunkel(bei(r, 22.0 + 6.5 * i + 4.5, 15.0))) << i;
        }
    }
    EXPECT_TRUE(ist_dunkel(bei(r, 21.5, 15.0)));
    EXPECT_TRUE(ist_balken(bei(r, 22.2, 15.0)));
    EXPECT_TRUE(ist_balken(bei(r, 95.8, 15.0)));
    EXPECT_TRUE(ist_dunkel(bei(r, 96.5, 15.0)));
}

TEST(PillenZeichnung, HoertZeichnetDieBalkenInIhrerHoeheMittig) {
    std::vector<double> werte;
    for (int i = 0; i < BALKEN; ++i) werte.push_back(i / 11.0);
    for (Modus m : {Modus::hoert, Modus::keiner}) {
        const auto r = pille_rastern(ansicht(m, werte, 5.0), SKALA);
        for (int i = 0; i < BALKEN; ++i) {
            const auto s = balken_spanne(r, i);
            EXPECT_NEAR(s.hoehe(), soll_hoehe(werte[i]), 0.3) << i;
            EXPECT_NEAR((s.oben + s.unten) / 2.0, 15.0, 0.15) << i;
        }
        EXPECT_NEAR(balken_spanne(r, 11).hoehe(), 17.1, 0.3);
        EXPECT_TRUE(ist_balken(bei(r, balken_mitte(11), 23.0)));
        EXPECT_TRUE(ist_dunkel(bei(r, balken_mitte(11), 24.0)));
    }
}

TEST(PillenZeichnung, DenktFolgtDemLauflichtNichtDenWerten) {
    const double phase = 2.0;  // light at bar 1.9
    const auto r = pille_rastern(ansicht(Modus::denkt, std::vector<double>(BALKEN, 1.0), phase), SKALA);
    int hellster = 0, dunkelster = 0;
    for (int i = 0; i < BALKEN; ++i) {
        const double hell = lauflicht(i, phase);
        // Faint bars are darker: count pixels above half way from the background to the bar.
        const auto s = balken_spanne(r, i, (13 + bei(r, balken_mitte(i), 15.0).r) / 2);
        EXPECT_NEAR(s.hoehe(), soll_hoehe(0.14 + 0.7 * hell), 0.3) << i;
        EXPECT_GE(s.hoehe(), 4.44 - 0.3) << i;
        const Rgba p = bei(r, balken_mitte(i), 15.0);
        // The accent at alpha 0.22 + 0.7 × brightness over the dark background.
        const double a = 0.22 + 0.7 * hell;
        const double hinten = 0.92 * 13.0 * (1.0 - a);
        const double alpha = a + 0.92 * (1.0 - a);
        EXPECT_NEAR(p.r, (a * 217.0 + hinten) / alpha, 4.0) << i;
        if (hell > lauflicht(hellster, phase)) hellster = i;
        if (hell < lauflicht(dunkelster, phase)) dunkelster = i;
    }
    EXPECT_EQ(hellster, 2);
    EXPECT_GT(bei(r, balken_mitte(hellster), 15.0).r, bei(r, balken_mitte(dunkelster), 15.0).r + 100);
}

TEST(PillenZeichnung, WorteStehenMittigInIhrerFarbe) {
    for (Modus m : {Modus::kopiert, Modus::fehler, Modus::nichts}) {
        SCOPED_TRACE(std::string(modus_name(m)));
        const auto r = pille_rastern(ansicht(m, std::vector<double>(BALKEN, 1.0)), SKALA);
        const auto k = kasten(r, [](Rgba p) { return p.r > 120; });
        ASSERT_FALSE(k.leer());
        EXPECT_NEAR(k.mitte_x(), 59.0, 1.5);
        EXPECT_NEAR(k.mitte_y(), 15.0, 2.5);
        EXPECT_GT(k.rechts - k.links, 25.0);
        EXPECT_LT(k.rechts - k.links, m == Modus::nichts ? 95.0 : 60.0);
        EXPECT_GT(k.oben - k.unten, 6.0);
        EXPECT_LT(k.oben - k.unten, 14.0);
        // No bars: the bar column of bar 0 is background where no letter can be (left of a wider word).
        EXPECT_TRUE(ist_dunkel(bei(r, std::min(balken_mitte(0), k.links - 2.0), 15.0)));
        Rgba hellste;
        for (int py = 0; py < r.hoehe; ++py)
            for (int px = 0; px < r.breite; ++px)
                if (auto p = r.farbe(px, py); p.a > 240 && p.r > hellste.r) hellste = p;
        const Rgba soll = m == Modus::fehler ? Rgba{255, 141, 123, 250} : Rgba{255, 255, 255, 242};
        EXPECT_TRUE(nahe(hellste, soll.r, soll.g, soll.b, 12)) << hellste.r << " " << hellste.g << " " << hellste.b;
    }
}

TEST(PillenZeichnung, PauseZeigtDurchgestrichenesMikrofonUndWortAlsGruppe) {
    const auto r = pille_rastern(ansicht(Modus::pause, std::vector<double>(BALKEN, 1.0)), SKALA);
    // The capsule's centre line, found in a row where the strike runs apart from it.
    std::optional<double> links, rechts;
    for (int px = 0; px < r.breite && !rechts; ++px) {
        const bool rot = ist_rot(bei(r, (px + 0.5) / SKALA, 21.5));
        if (rot && !links) links = static_cast<double>(px) / SKALA;
        if (!rot && links) rechts = static_cast<double>(px) / SKALA;
    }
    ASSERT_TRUE(links && rechts);
    const double mx = (*links + *rechts) / 2.0;
    const double x = mx - MIKRO_B / 2.0;

    struct Punkt {
        double x, y;
        bool rot;
        const char* was;
    };
    const Punkt punkte[] = {
        {mx, 20.0, true, "capsule"},
        {mx - 2.0, 17.5, true, "capsule, left"},
        {mx + 2.0, 17.5, true, "capsule, right"},
        {mx, 12.4, true, "stirrup, lowest point"},
        {mx - 3.8, 16.1, true, "stirrup, left end"},
        {mx + 3.8, 16.1, true, "stirrup, right end"},
        {mx - 2.69, 13.41, true, "stirrup, lower left"},
        {mx - 3.29, 18.0, false, "no upper half circle"},
        {mx, 9.5, true, "foot"},
        {mx, 6.2, false, "below the foot"},
        {x - 1.0, 7.4, true, "strike, lower left end"},
        {x + 10.0, 22.6, true, "strike, upper right end"},
        {x - 1.0, 22.0, false, "no strike upper left"},
        {x + 10.0, 8.0, false, "no strike lower right"},
        {mx, 23.9, false, "above the glyph"},
    };
    for (const auto& p : punkte) EXPECT_EQ(ist_rot(bei(r, p.x, p.y)), p.rot) << p.was;
    EXPECT_TRUE(nahe(bei(r, mx, 20.0), 232, 89, 78, 6));

    const auto rot = kasten(r, ist_rot);
    EXPECT_NEAR(rot.unten, 7.1 - 0.85, 0.5);
    EXPECT_NEAR(rot.oben, 22.9 + 0.85, 0.5);

    // The word after the glyph and the 6-point gap; glyph, gap and word centred as one group.
    const auto wort = kasten(r, [](Rgba p) { return p.a > 240 && p.r > 200 && p.g > 200; });
    ASSERT_FALSE(wort.leer());
    EXPECT_NEAR(wort.links, x + MIKRO_B + 6.0, 1.5);
    EXPECT_NEAR(x, PILLE_B - wort.rechts, 2.0);
    EXPECT_NEAR(wort.mitte_y(), 15.0, 2.5);
    // No bars in the pause.
    const auto balken = kasten(r, [](Rgba p) { return p.a > 240 && nahe(p, 210, 117, 91, 15); });
    EXPECT_TRUE(balken.leer());
}

}  // namespace
}  // namespace orvane
