#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "ledger/verlauf.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace orvane {
namespace {
namespace fs = std::filesystem;

std::vector<fs::path> beiseitegelegte() {
    std::vector<fs::path> liste;
    for (const auto& e : fs::directory_iterator(DATEN()))
        if (e.path().filename().string().starts_with("verlauf.json.kaputt-")) liste.push_back(e.path());
    return liste;
}

TEST(Verlauf, NeuesterZuerstMitZeitWoerternUndAblageNurFuerDich) {
    test::TempHeim heim;
    EXPECT_EQ(verlauf_lesen(), (Wert{{"eintraege", Wert::array()}}));
    verlauf_notieren("Erster Text", Ablage::eingefuegt);
    verlauf_notieren("Grüße an Jürgen, drei Wörter mehr", Ablage::kopiert);
    verlauf_notieren("nachgereicht", Ablage::ausgegeben);
    const Wert v = verlauf_lesen();
    ASSERT_EQ(v["eintraege"].size(), 3u);
    EXPECT_FALSE(v.contains("hinweis"));
    const auto& e = v["eintraege"];
    EXPECT_EQ(e[0]["text"], "nachgereicht");
    EXPECT_EQ(e[0]["ablage"], "ausgegeben");
    EXPECT_EQ(e[1]["text"], "Grüße an Jürgen, drei Wörter mehr");
    EXPECT_EQ(e[1]["woerter"], 6);
    EXPECT_EQ(e[1]["ablage"], "kopiert");
    EXPECT_EQ(e[2]["ablage"], "eingefuegt");
    EXPECT_EQ(e[2]["woerter"], 2);
    EXPECT_EQ(e[2]["zeit"].get<std::string>().size(), std::string("2026-12-16 05:45:00").size());
    struct stat st{};
    ASSERT_EQ(::stat(VERLAUF().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(VERLAUF().parent_path(), DATEN());
    EXPECT_FALSE(fs::exists(VERLAUF().string() + ".neu"));
}

TEST(Verlauf, BehaeltDieNeuestenBisZurGrenze) {
    test::TempHeim heim;
    const std::size_t mehr = VERLAUF_GRENZE + 5;
    for (std::size_t i = 0; i < mehr; ++i) verlauf_notieren("Text " + std::to_string(i), Ablage::eingefuegt);
    const Wert e = verlauf_lesen()["eintraege"];
    ASSERT_EQ(e.size(), VERLAUF_GRENZE);
    EXPECT_GE(VERLAUF_GRENZE, 50u);
    EXPECT_EQ(e[0]["text"], "Text " + std::to_string(mehr - 1));
    EXPECT_EQ(e[VERLAUF_GRENZE - 1]["text"], "Text 5");
}

TEST(Verlauf, AusgeschaltetWirdNichtsGeschriebenUndDieDateiEntfernt) {
    test::TempHeim heim;
    verlauf_notieren("noch an", Ablage::eingefuegt);
    ASSERT_TRUE(fs::exists(VERLAUF()));
    konfig_aendern("verlauf", false);
    verlauf_notieren("schon aus", Ablage::eingefuegt);
    EXPECT_FALSE(fs::exists(VERLAUF()));
    EXPECT_EQ(verlauf_lesen()["eintraege"], Wert::array());
    konfig_aendern("verlauf", true);
    verlauf_notieren("wieder an", Ablage::kopiert);
    EXPECT_EQ(verlauf_lesen()["eintraege"].size(), 1u);
    EXPECT_TRUE(verlauf_loeschen());
    EXPECT_FALSE(fs::exists(VERLAUF()));
}

TEST(Verlauf, KaputteOderFremdeDateiWirdBeiseitegelegt) {
    const char* faelle[] = {
        "{\"verlauf\": [",                                      // cut off
        "[1, 2, 3]",                                            // no object
        "{\"eintraege\": []}",                                  // another program's
        "{\"verlauf\": [{\"text\": 1}]}",                       // entry of the wrong shape
        "{\"verlauf\": [{\"zeit\": \"x\", \"text\": \"t\"}]}",  // entry without words and result
        "\xff\xfe",                                             // no UTF-8
    };
    for (const char* inhalt : faelle) {
        test::TempHeim heim;
        test::datei_schreiben(VERLAUF(), inhalt);
        Wert v;
        const std::string aus = test::ausgabe_von([&] { v = verlauf_lesen(); });
        EXPECT_EQ(v["eintraege"], Wert::array()) << inhalt;
        EXPECT_NE(v.value("hinweis", "").find("beiseite"), std::string::npos) << inhalt;
        EXPECT_NE(aus.find("Der Verlauf war unlesbar"), std::string::npos) << inhalt;
        const auto weg = beiseitegelegte();
        ASSERT_EQ(weg.size(), 1u) << inhalt;
        EXPECT_EQ(test::datei_lesen(weg[0]), inhalt);
        EXPECT_FALSE(fs::exists(VERLAUF())) << inhalt;
        // The next text starts a fresh history.
        verlauf_notieren("neu", Ablage::eingefuegt);
        EXPECT_EQ(verlauf_lesen()["eintraege"].size(), 1u) << inhalt;
    }
}

TEST(Verlauf, KaputteDateiBeimSchreibenWirdBeiseitegelegtUndDerTextBleibt) {
    test::TempHeim heim;
    test::datei_schreiben(VERLAUF(), "Unsinn");
    test::ausgabe_von([] { verlauf_notieren("kommt trotzdem an", Ablage::kopiert); });
    const Wert e = verlauf_lesen()["eintraege"];
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]["text"], "kommt trotzdem an");
    ASSERT_EQ(beiseitegelegte().size(), 1u);
    EXPECT_EQ(test::datei_lesen(beiseitegelegte()[0]), "Unsinn");
}

}  // namespace
}  // namespace orvane
