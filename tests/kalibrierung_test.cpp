#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "calibration/kalibrierung.hpp"
#include "dictation/verarbeiten.hpp"
#include "feedback/overlay.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvane {
namespace {

std::vector<double> reihe(std::initializer_list<std::pair<int, double>> teile) {
    std::vector<double> w;
    for (auto [anzahl, db] : teile) w.insert(w.end(), static_cast<std::size_t>(anzahl), db);
    return w;
}

TEST(Sprechpegel, LaesstDasLautesteZehntelAus) {
    struct Fall {
        std::vector<double> werte;
        double stufe;
        double empfindlichkeit;
    };
    const Fall faelle[] = {
        {reihe({{80, -70.0}, {20, -30.0}}), -30.0, 22.0},
        {reihe({{99, -70.0}, {1, 0.0}}), -70.0, 62.0},
        {reihe({{80, -60.0}, {20, -20.0}}), -20.0, 12.0},
        {{-33.3}, -33.3, 25.3},
        // 11 samples: the second largest
        {{-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11}, -2.0, -6.0},
        // 150 samples: the fifteenth largest
        {reihe({{135, -50.0}, {1, -41.26}, {14, -10.0}}), -41.26, 33.3},
    };
    for (const auto& f : faelle) {
        auto [stufe, empfindlichkeit] = _empfindlichkeit_aus(f.werte);
        EXPECT_DOUBLE_EQ(stufe, f.stufe);
        EXPECT_NEAR(empfindlichkeit, f.empfindlichkeit, 1e-9);
    }
}

TEST(Sprechpegel, DieEmpfindlichkeitMachtDenPegelZumVollenBalken) {
    auto [stufe, e] = _empfindlichkeit_aus(reihe({{80, -70.0}, {20, -30.0}}));
    EXPECT_NEAR(pegel_anteil(stufe, e), 1.0, 1e-9);
    EXPECT_EQ(pegel_anteil(-70.0, e), 0.0);
    auto [stufe2, e2] = _empfindlichkeit_aus(reihe({{80, -60.0}, {20, -20.0}}));
    EXPECT_NEAR(pegel_anteil(stufe2, e2), 1.0, 1e-9);
    EXPECT_NEAR(pegel_anteil(-35.0, e2), 0.625, 1e-9);
}

TEST(Nachmessen, ZuKurzOderStillBleibtDieEinstellungUnberuehrt) {
    test::TempHeim heim;
    for (const auto& werte : {reihe({{5, -10.0}}), reihe({{50, -95.0}}), reihe({{19, -20.0}}),
                              reihe({{100, -68.0}})}) {
        EXPECT_EQ(anzeige_nachmessen(werte), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(KONFIG()));
    }
}

TEST(Nachmessen, RuecktVierzigProzentAufDasZielZu) {
    test::TempHeim heim;
    const auto werte = reihe({{80, -60.0}, {20, -20.0}});
    EXPECT_EQ(nachmessen(werte, 0.0), std::optional<double>(4.8));
    EXPECT_EQ(nachmessen(werte, 4.8), std::optional<double>(7.7));
    EXPECT_EQ(nachmessen(werte, 11.8), std::nullopt);
    EXPECT_EQ(anzeige_nachmessen(werte), std::optional<double>(4.8));
    EXPECT_EQ(konfig_zahl(konfig(), "empfindlichkeit"), 4.8);
    EXPECT_EQ(anzeige_nachmessen(werte), std::optional<double>(7.7));
    EXPECT_EQ(konfig_zahl(konfig(), "empfindlichkeit"), 7.7);
    konfig_aendern("taste", "ctrl");
    konfig_aendern("empfindlichkeit", 11.8);
    EXPECT_EQ(anzeige_nachmessen(werte), std::nullopt);
    EXPECT_EQ(konfig_zahl(konfig(), "empfindlichkeit"), 11.8);
    EXPECT_EQ(konfig_text(konfig(), "taste"), "ctrl");
}

// A hand-edited sensitivity that is no finite number reads as 0.0: the level display does not stay
// dead, and the re-measure stores a real value again instead of one more NaN.
TEST(Nachmessen, NichtEndlicheEmpfindlichkeitZaehltAlsNull) {
    for (const char* wert : {"NaN", "Infinity", "-Infinity"}) {
        test::TempHeim heim;
        test::datei_schreiben(KONFIG(), std::string(R"({"empfindlichkeit": )") + wert + "}");
        EXPECT_EQ(konfig_zahl(konfig(), "empfindlichkeit"), 0.0) << wert;
        EXPECT_EQ(anzeige_nachmessen(reihe({{80, -60.0}, {20, -20.0}})), std::optional<double>(4.8)) << wert;
        EXPECT_EQ(konfig_zahl(konfig(), "empfindlichkeit"), 4.8) << wert;
    }
}

TEST(Nachmessen, ZwanzigProbenGenuegen) {
    test::TempHeim heim;
    EXPECT_EQ(nachmessen(reihe({{20, -30.0}}), 0.0), std::optional<double>(8.8));
}

TEST(Probestreifen, JedeDritteProbeAlsZeichen) {
    std::vector<double> werte;
    for (int i = 0; i < 150; ++i) werte.push_back(i % 3 == 0 ? -48.0 + 40.0 * (i / 3 % 10) / 9.0 : 99.0);
    const std::string streifen = probe_streifen(werte, 0.0);
    std::string erwartet;
    for (int i = 0; i < 50; ++i) erwartet += glyphe((i % 10) / 9.0);
    EXPECT_EQ(streifen, erwartet);
    EXPECT_EQ(streifen.substr(0, 1), " ");
    EXPECT_EQ(streifen.substr(streifen.size() - 3), "█");
}

TEST(Probestreifen, GlyphenVonLeerBisVoll) {
    const std::pair<double, const char*> faelle[] = {
        {0.0, " "}, {0.11, " "}, {0.12, "▁"}, {0.5, "▄"}, {0.88, "▇"}, {0.89, "█"}, {0.9, "█"}, {1.0, "█"}, {-0.5, " "}};
    for (auto [anteil, zeichen] : faelle) EXPECT_EQ(glyphe(anteil), zeichen) << anteil;
    std::string alle;
    for (const char* g : GLYPHEN) alle += g;
    EXPECT_EQ(alle, " ▁▂▃▄▅▆▇█");
}

}  // namespace
}  // namespace orvane
