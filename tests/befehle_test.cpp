#include "basis/daten.hpp"
#include "basis/protokoll.hpp"
#include "frame/befehle.hpp"
#include "tests/hilfe/oeffner.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace orvane {
namespace {
namespace fs = std::filesystem;
using test::datei_lesen;
using test::datei_schreiben;

const std::vector<std::string> REIHENFOLGE = {"--selftest",    "--kosten",     "--pegel", "--pegeltest",
                                              "--oberflaeche", "--nachreichen", "--app",   "--fenster", "--help",
                                              "-h",            "--version",
                                              "--taste-unten", "--taste-oben", "--taste-umschalten", "--abbrechen",
                                              "--pause",       "--letzten-einfuegen"};

using Einstieg = void (*)();
Einstieg ziel(const std::function<void()>& f) {
    auto* p = f.target<Einstieg>();
    return p ? *p : nullptr;
}

TEST(Befehlstabelle, ZeilenStehenInIhrerFestenReihenfolge) {
    std::vector<size_t> plaetze;
    for (const auto& b : BEFEHLE()) {
        auto it = std::find(REIHENFOLGE.begin(), REIHENFOLGE.end(), b.option);
        ASSERT_NE(it, REIHENFOLGE.end()) << b.option;
        plaetze.push_back(static_cast<size_t>(it - REIHENFOLGE.begin()));
    }
    EXPECT_TRUE(std::is_sorted(plaetze.begin(), plaetze.end()));
}

TEST(Befehlstabelle, DieFruehereZeileGewinntWoImmerSieSteht) {
    const auto& b = BEFEHLE();
    for (size_t i = 0; i < b.size(); ++i) {
        for (size_t j = i + 1; j < b.size(); ++j) {
            EXPECT_EQ(ziel(befehl_waehlen({b[j].option, b[i].option})), ziel(b[i].einstieg)) << b[i].option;
            EXPECT_EQ(ziel(befehl_waehlen({b[i].option, "x", b[j].option})), ziel(b[i].einstieg)) << b[i].option;
        }
    }
}

// The selection alone: a command line holding any argument that is no option never reaches it
// (Aufruf below).
TEST(Befehlstabelle, NurDasGanzeWortPasstSonstStandardmodus) {
    const Einstieg standard = standardmodus;
    const std::vector<std::vector<std::string>> faelle = {
        {},  {"--Oberflaeche"}, {"-oberflaeche"}, {"--oberflaeche=1"}, {"--hilfe"}, {"oberflaeche"},
        {"--oberflaech"}, {"--Kosten"}, {"-kosten"}, {"---kosten"}};
    for (const auto& args : faelle) EXPECT_EQ(ziel(befehl_waehlen(args)), standard) << ::testing::PrintToString(args);
    for (const auto& b : BEFEHLE()) {
        EXPECT_EQ(ziel(befehl_waehlen({"irgendwas", b.option})), ziel(b.einstieg));
        EXPECT_EQ(ziel(befehl_waehlen({b.option + " "})), standard);
    }
}

// A stand-in for the opening tool that records its arguments, one per line.
struct Oeffner {
    test::TempHeim heim;
    fs::path protokoll = heim.pfad() / "geoeffnet.txt";
    explicit Oeffner(int status = 0) {
        fs::create_directories(heim.pfad() / "bin");
        test::skript_schreiben(heim.pfad() / "bin" / "xdg-open",
                               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + protokoll.string() + "'; done\nexit " +
                                   std::to_string(status));
        test::pfad_voran(heim.pfad() / "bin");
    }
};

// Every file and folder below `ordner`, with its kind, sorted.
std::vector<std::string> bestand(const fs::path& ordner) {
    std::vector<std::string> alles;
    for (const auto& e : fs::recursive_directory_iterator(ordner))
        alles.push_back(fs::relative(e.path(), ordner).string() + (e.is_directory() ? "/" : ""));
    std::sort(alles.begin(), alles.end());
    return alles;
}

// Command lines that hold an argument that is no option: each one is answered by the reason and
// the usage line, status 2, and touches nothing: no data folder in a home that has none, no remote
// command, no window, no opening tool, no start. (With a running instance: tests/desktop.)
const std::pair<std::vector<std::string>, std::string> FALSCHE_AUFRUFE[] = {
    {{"--abgebrochenes-senden"}, "unbekannte Option „--abgebrochenes-senden\""},
    {{"--hilfe"}, "unbekannte Option „--hilfe\""},
    {{"--Kosten"}, "unbekannte Option „--Kosten\""},
    {{"-kosten"}, "unbekannte Option „-kosten\""},
    {{"---kosten"}, "unbekannte Option „---kosten\""},
    {{"--oberflaeche=1"}, "unbekannte Option „--oberflaeche=1\""},
    {{"--pegeltest", "--pegel=3"}, "unbekannte Option „--pegel=3\""},
    {{"oberflaeche"}, "überzähliges Argument „oberflaeche\""},
    {{"--kosten", "extra"}, "überzähliges Argument „extra\""},
    {{"--oberflaeche", ""}, "überzähliges Argument „\""},
    {{"--taste-unten", "--bogus"}, "unbekannte Option „--bogus\""},
    {{"--taste-umschalten", "2"}, "überzähliges Argument „2\""},
    {{"--selftest", "-\x1b[31mrot"}, "unbekannte Option „-?[31mrot\""},
};

TEST(Aufruf, FremdesArgumentNenntDenAufrufEndetMitZweiUndRuehrtNichtsAn) {
    Oeffner o;
    const test::TempHeim& heim = o.heim;
    // A home without a data folder and a runtime folder without the remote command socket.
    const fs::path leer = heim.pfad() / "leer";
    const fs::path laufzeit = heim.pfad() / "laufzeit";
    fs::create_directories(leer);
    fs::create_directory(laufzeit);
    fs::permissions(laufzeit, fs::perms::owner_all);
    const std::string altes_heim = std::getenv("HOME");
    std::optional<std::string> alte_laufzeit;
    if (const char* l = std::getenv("XDG_RUNTIME_DIR")) alte_laufzeit = l;
    ::setenv("HOME", leer.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", laufzeit.c_str(), 1);
    const auto vorher = bestand(heim.pfad());
    for (const auto& [argumente, grund] : FALSCHE_AUFRUFE) {
        SCOPED_TRACE(::testing::PrintToString(argumente));
        const auto l = test::sprechwerk(argumente, 20);
        EXPECT_EQ(l.status, 2);
        EXPECT_EQ(l.aus, "");
        EXPECT_EQ(l.fehler, "sprechwerk: " + grund + "\nAufruf: sprechwerk [OPTION] — alle Optionen: sprechwerk --help\n");
        EXPECT_TRUE(fremdes_argument(argumente).has_value());
    }
    ::setenv("HOME", altes_heim.c_str(), 1);
    if (alte_laufzeit) ::setenv("XDG_RUNTIME_DIR", alte_laufzeit->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(bestand(heim.pfad()), vorher);
    EXPECT_TRUE(fs::is_empty(leer));
    EXPECT_FALSE(fs::exists(o.protokoll));
    // Every option of the table, alone or together, is no stranger.
    std::vector<std::string> alle;
    for (const auto& b : BEFEHLE()) {
        EXPECT_FALSE(fremdes_argument({b.option}).has_value()) << b.option;
        alle.push_back(b.option);
    }
    EXPECT_FALSE(fremdes_argument(alle).has_value());
    EXPECT_FALSE(fremdes_argument({}).has_value());
}

// A marker whose port nobody serves (left by a crash): the token goes nowhere, the browser stays
// shut, the marker goes, and the line says so.
TEST(Oberflaeche, VerwaisteMarkeWirdEntferntUndNichtsGeoeffnet) {
    Oeffner o;
    const int port = test::freier_port();
    datei_schreiben(MARKE(), "  http://127.0.0.1:" + std::to_string(port) + "/?t=abc-_9 \n\n");
    auto l = test::sprechwerk({"--oberflaeche"});
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.aus, "");
    EXPECT_EQ(l.fehler, "Unter der hinterlegten Adresse (Port " + std::to_string(port) +
                            ") läuft kein Orvane mehr (die Markendatei stammt von einem früheren Start und wurde "
                            "entfernt). Orvane neu starten.\n");
    EXPECT_FALSE(fs::exists(MARKE()));
    EXPECT_FALSE(fs::exists(o.protokoll));
}

TEST(Oberflaeche, OhneMarkeMeldungUndKeinKind) {
    Oeffner o;
    auto l = test::sprechwerk({"--oberflaeche"});
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.fehler, "Läuft Sprechwerk gerade? Die Adresse wird erst beim Start hinterlegt.\n");
    EXPECT_EQ(l.aus, "");
    EXPECT_FALSE(fs::exists(o.protokoll));
}

TEST(Standardmodus, OhneZugangDerHinweisImTerminal) {
    const std::vector<std::string> dateien = {"{}", R"({"server": "https://x"})", R"({"server_token": "t"})",
                                              R"({"server": "https://x", "server_token": ""})", "kaputt"};
    for (const auto& inhalt : dateien) {
        test::TempHeim heim;
        datei_schreiben(KONFIG(), inhalt);
        auto l = test::im_terminal({SPRECHWERK_BIN});
        EXPECT_EQ(l.status, 1) << inhalt;
        const std::string hinweis =
            "Orvane ist noch nicht eingerichtet\r\nEs fehlt der Zugang zum Dienst. Trage Adresse und "
            "Zugangsschlüssel in die Einstellungen ein — den Schlüssel bekommst du von Kestrune.\r\n";
        EXPECT_NE(l.aus.find(hinweis), std::string::npos) << l.aus;
    }
}

TEST(Standardmodus, OhneBildschirmDieZeileStattDesFensters) {
    test::TempHeim heim;
    std::string alt = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::unsetenv("DISPLAY");
    auto l = test::sprechwerk({});
    if (!alt.empty()) ::setenv("DISPLAY", alt.c_str(), 1);
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.aus.rfind("Hinweis ließ sich nicht anzeigen (", 0), 0u) << l.aus;
    EXPECT_NE(l.aus.find("): Orvane ist noch nicht eingerichtet — Es fehlt der Zugang zum Dienst."), std::string::npos);
    EXPECT_EQ(l.fehler.find("Orvane ist noch nicht eingerichtet"), std::string::npos);
}

TEST(Standardmodus, BlankeZugangsdatenGeltenAlsGesetzt) {
    test::TempHeim heim;
    datei_schreiben(KONFIG(), R"({"server": " ", "server_token": " "})");
    fs::create_directories(heim.pfad() / "tmp");
    ::setenv("TMPDIR", (heim.pfad() / "tmp").c_str(), 1);
    auto l = test::sprechwerk({}, 5);
    ::unsetenv("TMPDIR");
    EXPECT_EQ(l.aus.find("Orvane ist noch nicht eingerichtet"), std::string::npos) << l.aus;
    EXPECT_EQ(l.fehler.find("Orvane ist noch nicht eingerichtet"), std::string::npos) << l.fehler;
}

// The program copied into an installed program folder that carries the app mark.
fs::path als_app_einrichten(const test::TempHeim& heim) {
    fs::path ordner = heim.pfad() / ".local" / "opt" / "Orvane";
    fs::create_directories(ordner);
    fs::copy_file(SPRECHWERK_BIN, ordner / "sprechwerk");
    fs::copy_file(fs::path(SPRECHWERK_BIN).parent_path() / PROGRAMM_MODUL, ordner / PROGRAMM_MODUL);
    datei_schreiben(ordner / APP_MARKE, "");
    return ordner / "sprechwerk";
}

TEST(Protokoll, AppSchreibtBeideStroemeInsProtokoll) {
    test::TempHeim heim;
    fs::path programm = als_app_einrichten(heim);
    auto l = test::im_terminal({programm.string(), "--oberflaeche"});
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.aus, "") << "nothing reaches the terminal";
    std::string log = datei_lesen(protokoll_pfad());
    EXPECT_EQ(log.rfind("--- ", 0), 0u);
    EXPECT_NE(log.find(" Start ---\nLäuft Sprechwerk gerade? Die Adresse wird erst beim Start hinterlegt.\n"),
              std::string::npos)
        << log;
}

TEST(Protokoll, GrenzeLeertNurEineZuGrosseDatei) {
    for (auto [groesse, geleert] : {std::pair<size_t, bool>{200000, false}, {200001, true}}) {
        test::TempHeim heim;
        fs::path programm = als_app_einrichten(heim);
        fs::create_directories(protokoll_pfad().parent_path());
        datei_schreiben(protokoll_pfad(), std::string(groesse - 1, 'x') + "\n");
        test::ausfuehren({programm.string(), "--oberflaeche"});
        std::string log = datei_lesen(protokoll_pfad());
        EXPECT_EQ(log.find("--- "), geleert ? 0u : groesse) << groesse;
        EXPECT_NE(log.find(" Start ---\nLäuft Sprechwerk gerade?"), std::string::npos);
    }
}

TEST(Protokoll, ZweiStartsZweiStartzeilenUntereinander) {
    test::TempHeim heim;
    fs::path programm = als_app_einrichten(heim);
    test::ausfuehren({programm.string(), "--oberflaeche"});
    test::ausfuehren({programm.string(), "--oberflaeche"});
    std::string log = datei_lesen(protokoll_pfad());
    size_t erste = log.find(" Start ---\n");
    size_t zweite = log.find(" Start ---\n", erste + 1);
    ASSERT_NE(zweite, std::string::npos) << log;
    size_t meldung = log.find("hinterlegt.\n", erste);
    EXPECT_LT(meldung, zweite) << "the first run's output stands above the second start";
    EXPECT_NE(log.find("hinterlegt.\n", zweite), std::string::npos);
}

}  // namespace
}  // namespace orvane
