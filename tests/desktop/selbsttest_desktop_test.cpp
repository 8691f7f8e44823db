#include "basis/arbeitsordner.hpp"
#include "basis/daten.hpp"
#include "plattform/zwischenablage.hpp"
#include "selfcheck/selbsttest.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvane {
namespace {
namespace fs = std::filesystem;
using test::datei_lesen;
using test::datei_schreiben;

class SelbsttestDesktop : public testing::Test {
protected:
    SelbsttestDesktop() {
        test::x_server();
        fs::create_directories(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
    }
    ~SelbsttestDesktop() override { ::unsetenv("TMPDIR"); }

    // What the run left in the temp folder or in the place of its own working folder.
    std::vector<std::string> eigene_reste() const {
        std::vector<std::string> namen;
        for (const fs::path& ordner : {tmp, eigener_arbeitsplatz()})
            for (const auto& e : fs::directory_iterator(ordner))
                if (e.path().filename().string().starts_with("sprechwerk")) namen.push_back(e.path().string());
        return namen;
    }

    test::TempHeim heim;
    fs::path tmp = heim.pfad() / "tmp";
};

TEST_F(SelbsttestDesktop, KommandozeileBestehtUndLaesstDieEchtenDatenUnberuehrt) {
    const std::string einstellungen = "{\"server\": \"https://echt.invalid\", \"server_token\": \"geheim\"}\n";
    const std::string liste = "2024-05-01T09:00:00\t12\t0\t0\t0.000600\t7\n";
    datei_schreiben(KONFIG(), einstellungen);
    datei_schreiben(LOG(), liste);
    fs::create_directories(UNERLEDIGT());
    datei_schreiben(UNERLEDIGT() / "sprechwerk-1.m4a", "echt");

    auto l = test::sprechwerk({"--selftest"});
    EXPECT_EQ(l.status, 0) << l.fehler;
    EXPECT_EQ(l.fehler, "");
    EXPECT_TRUE(l.aus.ends_with("\nSelbsttest ok\n")) << l.aus;
    EXPECT_EQ(l.aus.find("Zwischenablage nicht geprüft"), std::string::npos) << "a display is there";
    EXPECT_EQ(datei_lesen(KONFIG()), einstellungen);
    EXPECT_EQ(datei_lesen(LOG()), liste);
    std::vector<std::string> offen;
    for (const auto& e : fs::directory_iterator(UNERLEDIGT())) offen.push_back(e.path().filename().string());
    EXPECT_EQ(offen, std::vector<std::string>{"sprechwerk-1.m4a"});
    EXPECT_EQ(datei_lesen(UNERLEDIGT() / "sprechwerk-1.m4a"), "echt");
    EXPECT_EQ(eigene_reste(), std::vector<std::string>{});
}

TEST_F(SelbsttestDesktop, ZwischenablageBehaeltIhrenTextOderBleibtLeer) {
    zwischenablage_setzen("vorher — „äöü\"");
    std::optional<std::string> fehler;
    std::string aus = test::ausgabe_von([&] { fehler = selbsttest_laufen(); });
    EXPECT_EQ(fehler, std::nullopt);
    EXPECT_TRUE(aus.ends_with("Selbsttest ok\n")) << aus;
    EXPECT_EQ(zwischenablage_lesen(), "vorher — „äöü\"");

    zwischenablage_leeren();
    aus = test::ausgabe_von([&] { fehler = selbsttest_laufen(); });
    EXPECT_EQ(fehler, std::nullopt);
    EXPECT_EQ(zwischenablage_lesen(), std::nullopt);
}

}  // namespace
}  // namespace orvane
