#include "basis/konfig.hpp"
#include "feedback/overlay.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/pillenfenster.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace orvane {
namespace {

// An overlay on a window without display, with a level reader that answers `pegel`.
struct Aufbau {
    Aufbau() {
        auto f = std::make_unique<PillenfensterOhneAnzeige>();
        fenster = f.get();
        overlay = std::make_unique<Overlay>([this] { return pegel; }, std::move(f));
    }
    // Runs ticks while the mode stays `m`; answers how many were drawn.
    int gezeichnet_in(Modus m) {
        int n = 0;
        while (overlay->modus == m) {
            const int vorher = fenster->zeichnen_erbeten;
            overlay->takt();
            if (fenster->zeichnen_erbeten > vorher && overlay->view.modus == m) ++n;
        }
        return n;
    }
    test::TempHeim heim;  // zeigen reads the settings
    double pegel = -160.0;
    PillenfensterOhneAnzeige* fenster = nullptr;
    std::unique_ptr<Overlay> overlay;
};

struct PegelFall {
    double db;
    double empfindlichkeit;
    double erwartet;
};

TEST(PegelAnteil, BildetDenVierzigDezibelBereichLinearAbUndKappt) {
    const PegelFall faelle[] = {
        {-160.0, 0.0, 0.0}, {-48.0, 0.0, 0.0},  {-8.0, 0.0, 1.0},   {-5.0, 0.0, 1.0},   {-28.0, 0.0, 0.5},
        {-44.0, 0.0, 0.1},  {-38.0, 0.0, 0.25}, {-30.0, 0.0, 0.45}, {-20.0, 0.0, 0.7},  {-55.0, 10.0, 0.075},
        {-55.0, 0.0, 0.0},  {-45.0, 37.0, 1.0}, {-35.0, 27.0, 1.0}, {-20.0, 12.0, 1.0},
    };
    for (const auto& f : faelle)
        EXPECT_NEAR(pegel_anteil(f.db, f.empfindlichkeit), f.erwartet, 1e-9) << f.db << " dB, " << f.empfindlichkeit;
    EXPECT_GT(pegel_anteil(-35.0), pegel_anteil(-50.0));
    EXPECT_EQ(pegel_anteil(std::nan("")), 0.0);
}

int hellster(double phase) {
    int best = 0;
    for (int i = 1; i < BALKEN; ++i)
        if (lauflicht(i, phase) > lauflicht(best, phase)) best = i;
    return best;
}

TEST(Lauflicht, WandertVonLinksNachRechtsUndBleibtImBereich) {
    EXPECT_EQ(hellster(1.0), 0);
    EXPECT_EQ(hellster(1.6), 1);
    EXPECT_EQ(hellster(2.2), 2);
    EXPECT_EQ(hellster(2.8), 4);
    std::vector<double> bei2;
    for (int i = 0; i < BALKEN; ++i) bei2.push_back(lauflicht(i, 2.0));
    EXPECT_NEAR(*std::max_element(bei2.begin(), bei2.end()), 0.95, 1e-9);
    EXPECT_EQ(*std::min_element(bei2.begin(), bei2.end()), 0.0);
    for (double phase : {0.0, 3.0, 7.0, 11.5})
        for (int i = 0; i < BALKEN; ++i) {
            EXPECT_GE(lauflicht(i, phase), 0.0);
            EXPECT_LE(lauflicht(i, phase), 1.0);
        }
    // After one sweep (17 / 2.2 in phase) the light starts again at the left.
    EXPECT_NEAR(lauflicht(3, 1.0), lauflicht(3, 1.0 + 17.0 / 2.2), 1e-9);
}

std::vector<double> schritte(std::vector<double> werte, int n, double pegel, double t) {
    for (int k = 0; k < n; ++k) equalizer(werte, pegel, t);
    return werte;
}

TEST(Equalizer, FolgtDemPegelVerschiedenSchnellUndSinktBeiStille) {
    const std::vector<double> null(BALKEN, 0.0);
    auto voll = schritte(null, 140, 1.0, 2000.0);
    EXPECT_GT(*std::max_element(voll.begin(), voll.end()), 0.6);
    std::set<long> verschieden;
    for (double w : voll) verschieden.insert(std::lround(w * 100.0));
    EXPECT_GT(verschieden.size(), 3u);

    auto frueh = schritte(null, 8, 1.0, 2000.0);
    EXPECT_LT(frueh[0], 0.7 * voll[0]);

    auto still = schritte(voll, 260, 0.0, 3000.0);
    for (double w : still) EXPECT_LT(w, 0.02);

    auto laut = schritte(null, 140, 0.9, 2000.0);
    auto leise = schritte(null, 140, 0.2, 2000.0);
    double summe_laut = 0.0, summe_leise = 0.0;
    for (int i = 0; i < BALKEN; ++i) {
        summe_laut += laut[i];
        summe_leise += leise[i];
        EXPECT_GE(laut[i], 0.0);
        EXPECT_LE(laut[i], 1.0);
    }
    EXPECT_GT(summe_laut, 2.0 * summe_leise);

    std::vector<double> werte(BALKEN, 0.5);
    EXPECT_EQ(&equalizer(werte, 0.3, 10.0), &werte);
}

TEST(OverlayTakt, DenktZuLangeWirdFehlerMitMeldung) {
    Aufbau a;
    a.overlay->modus = Modus::denkt;
    a.overlay->view.modus = Modus::denkt;
    a.overlay->halten = 1801;
    testing::internal::CaptureStdout();
    a.overlay->takt();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Verarbeitung dauert zu lange, gebe die Anzeige frei.\n");
    EXPECT_EQ(a.overlay->modus, Modus::fehler);
    EXPECT_EQ(a.overlay->view.modus, Modus::fehler);
    EXPECT_EQ(a.overlay->halten, 0);
    EXPECT_EQ(a.fenster->zeichnen_erbeten, 1);
}

TEST(OverlayTakt, AbgelaufenerFehlerWirdGeloeschtUndDerNaechsteTaktVerbirgt) {
    Aufbau a;
    a.overlay->takt_sichern();
    a.overlay->modus = Modus::fehler;
    a.overlay->view.modus = Modus::fehler;
    a.overlay->halten = 61;
    const double phase = a.overlay->view.phase;
    EXPECT_TRUE(a.overlay->takt());
    EXPECT_EQ(a.overlay->modus, Modus::keiner);
    EXPECT_EQ(a.fenster->zeichnen_erbeten, 0);
    EXPECT_EQ(a.overlay->view.phase, phase);
    EXPECT_TRUE(a.fenster->sichtbar);
    EXPECT_FALSE(a.overlay->takt());
    EXPECT_FALSE(a.fenster->sichtbar);
    EXPECT_EQ(a.overlay->timer, nullptr);
    EXPECT_EQ(a.overlay->halten, 0);
}

TEST(OverlayTakt, PauseLaeuftNieAbUndSammeltNichts) {
    Aufbau a;
    a.overlay->modus = Modus::pause;
    a.overlay->view.modus = Modus::pause;
    a.overlay->view.werte.assign(BALKEN, 0.4);
    a.overlay->halten = 18000;
    a.overlay->takt();
    EXPECT_EQ(a.overlay->modus, Modus::pause);
    EXPECT_EQ(a.overlay->halten, 18001);
    EXPECT_TRUE(a.overlay->roh.empty());
    EXPECT_EQ(a.overlay->view.werte, std::vector<double>(BALKEN, 0.4));
    EXPECT_EQ(a.fenster->zeichnen_erbeten, 1);
}

TEST(OverlayTakt, KopiertNachLangemDenkenWirdSechsundvierzigMalGezeichnet) {
    Aufbau a;
    a.overlay->zeigen();
    a.overlay->modus = Modus::denkt;
    for (int i = 0; i < 600; ++i) a.overlay->takt();
    a.overlay->modus = Modus::kopiert;
    EXPECT_EQ(a.gezeichnet_in(Modus::kopiert), 46);
    EXPECT_EQ(a.overlay->modus, Modus::keiner);
    EXPECT_TRUE(a.fenster->sichtbar);
    a.overlay->takt();
    EXPECT_FALSE(a.fenster->sichtbar);
    EXPECT_EQ(a.overlay->timer, nullptr);
}

TEST(OverlayTakt, FehlerWirdEinundsechzigMalGezeichnet) {
    Aufbau a;
    a.overlay->zeigen();
    a.overlay->takt();
    a.overlay->modus = Modus::fehler;
    EXPECT_EQ(a.gezeichnet_in(Modus::fehler), 61);
}

TEST(OverlayTakt, LangeAufnahmeZeigtDanachDasLauflicht) {
    Aufbau a;
    a.overlay->zeigen();
    for (int i = 0; i < 2700; ++i) a.overlay->takt();
    EXPECT_EQ(a.overlay->roh.size(), 2700u);
    a.overlay->modus = Modus::denkt;
    a.overlay->takt();
    EXPECT_EQ(a.overlay->view.modus, Modus::denkt);
    EXPECT_EQ(a.overlay->halten, 0);
    // With the tick above, 1801 ticks draw the running light; the 1802nd turns it into "fehler".
    EXPECT_EQ(a.gezeichnet_in(Modus::denkt), 1800);
    EXPECT_EQ(a.overlay->view.modus, Modus::fehler);
}

TEST(OverlayTakt, HoertSammeltPegelUndBewegtDieBalken) {
    Aufbau a;
    a.overlay->zeigen();
    const double pegel[] = {-160.0, -30.0, -20.0, -12.0};
    for (double p : pegel) {
        a.pegel = p;
        a.overlay->takt();
    }
    EXPECT_EQ(a.overlay->roh, std::vector<double>(std::begin(pegel), std::end(pegel)));
    EXPECT_NEAR(a.overlay->view.phase, 4 * PHASEN_SCHRITT, 1e-12);
    EXPECT_GT(*std::max_element(a.overlay->view.werte.begin(), a.overlay->view.werte.end()), 0.0);
    EXPECT_EQ(a.fenster->zeichnen_erbeten, 4);
}

TEST(OverlayTakt, EmpfindlichkeitHebtDieBalken) {
    auto balken_bei = [](double empfindlichkeit) {
        Aufbau a;
        konfig_aendern("empfindlichkeit", empfindlichkeit);
        a.pegel = -50.0;
        a.overlay->zeigen();
        for (int i = 0; i < 30; ++i) a.overlay->takt();
        return a.overlay->view.werte[0];
    };
    EXPECT_EQ(balken_bei(0.0), 0.0);
    EXPECT_GT(balken_bei(12.0), 0.0);
}

TEST(OverlayZeigen, LaufenderTaktBleibtUndZustandWirdErneuert) {
    Aufbau a;
    a.overlay->zeigen();
    a.pegel = -20.0;
    for (int i = 0; i < 10; ++i) a.overlay->takt();
    a.overlay->modus = Modus::kopiert;
    a.overlay->takt();
    const Zeitgeber* timer = a.overlay->timer.get();
    const double phase = a.overlay->view.phase;
    const int halten = a.overlay->halten;
    konfig_aendern("empfindlichkeit", 6.5);

    a.overlay->zeigen();
    EXPECT_EQ(a.overlay->timer.get(), timer);
    EXPECT_EQ(a.fenster->nach_vorn_gerufen, 2);
    EXPECT_EQ(a.overlay->modus, Modus::hoert);
    EXPECT_EQ(a.overlay->view.werte, std::vector<double>(BALKEN, 0.0));
    EXPECT_TRUE(a.overlay->roh.empty());
    EXPECT_EQ(a.overlay->empfindlichkeit, 6.5);
    EXPECT_EQ(a.overlay->view.modus, Modus::kopiert);
    EXPECT_EQ(a.overlay->view.phase, phase);
    EXPECT_EQ(a.overlay->halten, halten);
}

TEST(OverlayZeigen, KeinModusVerbirgtOhneZeichnenUndNeuesZeigenStartetNeu) {
    Aufbau a;
    a.overlay->zeigen();
    a.overlay->takt();
    a.overlay->modus = Modus::keiner;
    const int gezeichnet = a.fenster->zeichnen_erbeten;
    EXPECT_FALSE(a.overlay->takt());
    EXPECT_EQ(a.fenster->zeichnen_erbeten, gezeichnet);
    EXPECT_FALSE(a.fenster->sichtbar);
    EXPECT_EQ(a.overlay->timer, nullptr);
    a.overlay->zeigen();
    EXPECT_NE(a.overlay->timer, nullptr);
    EXPECT_TRUE(a.fenster->sichtbar);
}

TEST(OverlayTaktSichern, StartetNurWennKeinTaktLaeuft) {
    Aufbau a;
    a.overlay->modus = Modus::kopiert;
    a.overlay->takt_sichern();
    ASSERT_NE(a.overlay->timer, nullptr);
    const Zeitgeber* timer = a.overlay->timer.get();
    a.overlay->takt_sichern();
    EXPECT_EQ(a.overlay->timer.get(), timer);
    EXPECT_EQ(a.fenster->nach_vorn_gerufen, 1);
}

// Pumps the main loop until `bedingung` holds, for at most five seconds.
template <typename F>
bool warten_bis(F bedingung) {
    for (int i = 0; i < 500 && !bedingung(); ++i) hauptschleife_pumpen(std::chrono::milliseconds(10));
    return bedingung();
}

TEST(OverlayZeitgeber, TicktAufDerHauptschleifeUndHaeltAn) {
    Aufbau a;
    a.overlay->zeigen();
    EXPECT_TRUE(warten_bis([&] { return a.overlay->roh.size() >= 3; }));
    a.overlay->modus = Modus::keiner;
    EXPECT_TRUE(warten_bis([&] { return a.overlay->timer == nullptr; }));
    EXPECT_FALSE(a.fenster->sichtbar);
    const auto n = a.overlay->roh.size();
    hauptschleife_pumpen(std::chrono::milliseconds(100));
    EXPECT_EQ(a.overlay->roh.size(), n);
}

}  // namespace
}  // namespace orvane
