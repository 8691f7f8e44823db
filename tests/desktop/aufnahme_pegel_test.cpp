// The level commands --pegel and --pegeltest, run as a user would, against a real sound server
// fed with German speech (and, for --pegeltest, a real X server for the pill).
#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

namespace orvane {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> zeilen(const std::string& text) {
    std::vector<std::string> z;
    std::istringstream ein(text);
    for (std::string s; std::getline(ein, s);) z.push_back(s);
    return z;
}

// Characters of a UTF-8 string.
std::size_t zeichen(const std::string& s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

class Pegelbefehle : public testing::Test {
protected:
    Pegelbefehle() {
        test::ton_server();
        fs::create_directories(heim.pfad() / "tmp");
        ::setenv("TMPDIR", (heim.pfad() / "tmp").c_str(), 1);
        konfig_aendern("toene", false);  // a sound would land in the measurement
    }
    ~Pegelbefehle() override {
        ::unsetenv("TMPDIR");
        sprecher_halt = true;
        if (sprecher.joinable()) sprecher.join();
    }

    // Speech into the null sink until the test ends.
    void dauernd_sprechen() {
        const fs::path wav = test::sprache_wav(
            "Ich spreche jetzt ganz normal in das Mikrofon, damit das Programm meinen Pegel messen kann.", heim.pfad());
        sprecher = std::thread([this, wav] {
            while (!sprecher_halt) test::abspielen(wav);
        });
    }

    test::TempHeim heim;
    std::atomic<bool> sprecher_halt{false};
    std::thread sprecher;
};

TEST_F(Pegelbefehle, PegelMisstDieSpracheUndSpeichertDieEmpfindlichkeit) {
    dauernd_sprechen();
    auto l = test::sprechwerk({"--pegel"});
    ASSERT_EQ(l.status, 0) << l.fehler;
    const auto z = zeilen(l.aus);
    ASSERT_EQ(z.size(), 8u) << l.aus;
    EXPECT_EQ(z[0], "Sprich fünf Sekunden ganz normal los …");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(z[1 + i], format("  %d …", 5 - i));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        z[6], m, std::regex("Dein Sprechpegel liegt bei (-?\\d+) dB, Empfindlichkeit auf ([+-]\\d+\\.\\d) dB gesetzt\\.")))
        << z[6];
    const double stufe = std::stod(m[1]);
    const double empfindlichkeit = std::stod(m[2]);
    EXPECT_GT(stufe, -48.0);
    EXPECT_NEAR(empfindlichkeit, -8.0 - stufe, 0.5);
    EXPECT_EQ(konfig_zahl(konfig(), "empfindlichkeit"), empfindlichkeit);
    ASSERT_TRUE(z[7].starts_with("Probe: ")) << z[7];
    const std::string streifen = z[7].substr(7);
    EXPECT_EQ(zeichen(streifen), 50u);
    EXPECT_NE(streifen.find("█"), std::string::npos) << streifen;
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(AUFNAHMEN(), ec)) << "the level recording is gone";
}

TEST_F(Pegelbefehle, PegelInDerStilleHoertNichts) {
    auto l = test::sprechwerk({"--pegel"});
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.fehler, "Nichts gehört (-160 dB). Mikrofon stumm oder falsches Eingabegerät?\n");
    EXPECT_EQ(konfig_zahl(konfig(), "empfindlichkeit"), 0.0);
    EXPECT_EQ(zeilen(l.aus).size(), 6u) << l.aus;
}

TEST_F(Pegelbefehle, OhneTonserverStartetKeineAufnahme) {
    const std::string alt = std::getenv("PULSE_SERVER");
    ::setenv("PULSE_SERVER", "unix:/nirgends/native", 1);
    auto pegel = test::sprechwerk({"--pegel"});
    auto pegeltest = test::sprechwerk({"--pegeltest"});
    ::setenv("PULSE_SERVER", alt.c_str(), 1);
    EXPECT_EQ(pegel.status, 1);
    EXPECT_EQ(pegel.aus, "");
    EXPECT_EQ(pegel.fehler, "Aufnahme startet nicht — Mikrofon freigegeben?\n");
    EXPECT_EQ(pegeltest.status, 1);
    EXPECT_EQ(pegeltest.aus, "Aufnahme startet nicht — Mikrofon freigegeben?\n");
    EXPECT_EQ(pegeltest.fehler, "Aufnahme läuft nicht.\n");
}

TEST_F(Pegelbefehle, PegeltestZeigtDreissigZeilenUndEndet) {
    test::x_server();
    konfig_aendern("empfindlichkeit", 6.5);
    dauernd_sprechen();
    auto l = test::sprechwerk({"--pegeltest"}, 60);
    ASSERT_EQ(l.status, 0) << l.fehler;
    const auto z = zeilen(l.aus);
    auto kopf = std::find(z.begin(), z.end(), "  Sekunde |  peak dB | avg dB | Anteil | Balken");
    ASSERT_NE(kopf, z.end()) << l.aus;
    ASSERT_GE(kopf - z.begin(), 2);
    EXPECT_EQ(*(kopf - 2), "Pille ist unten. Sprich 15 Sekunden normal — Zahlen laufen hier mit.");
    EXPECT_EQ(*(kopf - 1), "");
    ASSERT_EQ(z.end() - kopf, 1 + 30 + 2) << l.aus;
    const std::regex zeile(
        R"(     ( *\d+\.\d) \|   ( *-?\d+\.\d) \| ( *-?\d+\.\d) \|  (\d\.\d\d)  \| (.*))");
    double lautestes = -160.0;
    for (int i = 0; i < 30; ++i) {
        const std::string& s = *(kopf + 1 + i);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(s, m, zeile)) << s;
        EXPECT_EQ(std::stod(m[1]), (i + 1) * 0.5);
        EXPECT_EQ(m[1].length(), 5);
        EXPECT_EQ(m[2].length(), 6);
        EXPECT_EQ(m[3].length(), 6);
        EXPECT_EQ(zeichen(m[5]), 12u) << s;
        lautestes = std::max(lautestes, std::stod(m[3]));
    }
    EXPECT_GT(lautestes, -40.0);
    EXPECT_EQ(*(kopf + 31), "");
    EXPECT_EQ(*(kopf + 32), "Empfindlichkeit war: +6.5 dB · Skala -54 bis -14 dB");
}

}  // namespace
}  // namespace orvane
