#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "feedback/ton.hpp"
#include "plattform/anschluss.hpp"
#include "tests/hilfe/toene_mitschnitt.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace orvane {
namespace {

TEST(Toene, SpieltJedenNamenMitDemEigenenKlangOhneZuWarten) {
    test::TempHeim heim;
    test::ToeneMitschnitt toene;
    for (const char* name : {"Tink", "Pop", "Funk", "Basso"}) ton(name);
    auto gespielt = toene.warten_auf(4);
    std::sort(gespielt.begin(), gespielt.end());
    EXPECT_EQ(gespielt, (std::vector<std::string>{"Basso.wav", "Funk.wav", "Pop.wav", "Tink.wav"}));
}

TEST(Toene, AbgeschaltetKlingtNichts) {
    test::TempHeim heim;
    test::ToeneMitschnitt toene;
    konfig_aendern("toene", false);
    for (const char* name : {"Tink", "Pop", "Funk", "Basso"}) ton(name);
    konfig_aendern("toene", true);
    ton("Pop");
    EXPECT_EQ(toene.warten_auf(1), std::vector<std::string>{"Pop.wav"});
    EXPECT_EQ(toene.nach_ruhe(), std::vector<std::string>{"Pop.wav"});
}

TEST(Toene, OhneSchluesselOderLesbareDateiKlingtEs) {
    test::TempHeim heim;
    test::ToeneMitschnitt toene;
    test::datei_schreiben(KONFIG(), "{\"stil\": \"knapp\"}");
    ton("Tink");
    EXPECT_EQ(toene.warten_auf(1).size(), 1u);
    test::datei_schreiben(KONFIG(), "{kaputt");
    ton("Funk");
    EXPECT_EQ(toene.warten_auf(2).size(), 2u);
}

TEST(Toene, OhneSpielerGehtEsWeiter) {
    test::TempHeim heim;
    const std::shared_ptr<Klangspieler> alt = std::exchange(plattformwege().klangspieler, nullptr);
    EXPECT_NO_THROW(ton("Basso"));
    plattformwege().klangspieler = alt;
}

TEST(Toene, DieVierKlaengeLiegenBeimProgramm) {
    for (const char* name : {"Tink", "Pop", "Funk", "Basso"}) {
        auto datei = std::filesystem::path(ORVANE_QUELLEN) / "resources" / "toene" / (std::string(name) + ".wav");
        auto l = test::ausfuehren({"soxi", "-D", datei.string()});
        ASSERT_EQ(l.status, 0) << datei;
        const double sekunden = std::stod(l.aus);
        EXPECT_GT(sekunden, 0.03) << name;
        EXPECT_LT(sekunden, 0.6) << name;
    }
}

}  // namespace
}  // namespace orvane
