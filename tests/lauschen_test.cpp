#include "basis/datei.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "dictation/lauschen.hpp"
#include "tests/hilfe/oeffner.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace orvane {
namespace {
namespace fs = std::filesystem;

test::Schritt gesund(std::string koerper, int status = 200, double verzoegerung = 0.0) {
    test::Schritt s;
    s.status = status;
    s.koerper = std::move(koerper);
    s.verzoegerung = verzoegerung;
    return s;
}

struct EinzigeInstanz : test::HeimMitOeffner {};

// The instance answers its health, then the request for its window: where the window came, no
// browser; otherwise the page opens in the browser (token through a file of the user's own) and the
// reason is kept for the line.
TEST_F(EinzigeInstanz, GesundeAntwortHoltDasFensterSonstDieSeiteImBrowser) {
    struct Fall {
        test::Schritt fenster;
        bool geholt;
        std::string zeile;
    };
    const Fall faelle[] = {
        {gesund(R"({"fenster": true})"), true, "Fenster geholt."},
        {gesund(R"({"fenster": false, "grund": "Fenstermodul /x/orvane_fenster.so fehlt"})"), false,
         "Einstellungen im Browser geöffnet (kein Fenster: Fenstermodul /x/orvane_fenster.so fehlt)."},
        {gesund(R"({"fehler": "Nicht gefunden."})", 404), false,
         "Einstellungen im Browser geöffnet (kein Fenster: Das laufende Orvane kennt das Holen des Fensters noch "
         "nicht)."},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.zeile);
        fs::remove(geoeffnet);
        test::Testdienst dienst(test::Testdienst::Art::http);
        dienst.folge({gesund(R"({"programm": "sprechwerk", "version": 3, "daten": ")" + daten_kennung() + "\"}"), f.fenster});
        const std::string adresse = "http://127.0.0.1:" + std::to_string(dienst.port()) + "/?t=abc_DEF-123";
        test::datei_schreiben(MARKE(), adresse + "\n");
        const auto geholt = schon_da();
        ASSERT_TRUE(geholt.has_value());
        EXPECT_EQ(geholt->fenster, f.geholt);
        EXPECT_EQ(geholt_zeile(*geholt), f.zeile);
        ASSERT_EQ(dienst.anfragen().size(), 2u);
        EXPECT_EQ(dienst.anfragen()[0].zeile, "GET /gesund HTTP/1.1");
        EXPECT_EQ(dienst.anfragen()[1].zeile, "POST /api/fenster?t=abc_DEF-123 HTTP/1.1");
        EXPECT_EQ(fs::exists(geoeffnet), !f.geholt);
        if (f.geholt) continue;
        const auto seite = test::geoeffnete_seite(geoeffnet);
        EXPECT_EQ(seite.argumente.find("abc_DEF-123"), std::string::npos) << seite.argumente;
        EXPECT_EQ(seite.ziel, adresse);
        EXPECT_EQ(seite.rechte, 0600u);
    }
}

TEST_F(EinzigeInstanz, JedeAndereAntwortZaehltAlsKeineInstanz) {
    // Right in all but one respect: this data folder's own mark.
    const std::string eigen = R"({"programm": "sprechwerk", "daten": ")" + daten_kennung() + "\"}";
    const test::Schritt faelle[] = {
        gesund(R"({"programm": "anders"})"), gesund(R"({"name": "sprechwerk"})"), gesund("kein json"),
        gesund(R"(["sprechwerk"])"),         gesund(eigen, 500),
        gesund(eigen, 200, 3.0),
        // another home's instance on the port that this home's leftover marker names
        gesund(R"({"programm": "sprechwerk", "daten": "0123456789abcdef"})"),
        gesund(R"({"programm": "sprechwerk"})"),
    };
    for (const auto& f : faelle) {
        test::Testdienst dienst(test::Testdienst::Art::http);
        dienst.sonst(f);
        test::datei_schreiben(MARKE(), "http://127.0.0.1:" + std::to_string(dienst.port()) + "/?t=x\n");
        EXPECT_FALSE(schon_da()) << f.koerper << " " << f.status << " " << f.verzoegerung;
    }
    EXPECT_FALSE(fs::exists(geoeffnet));
}

TEST_F(EinzigeInstanz, OhneMarkeOderMitVerwaisterMarkeKeineInstanz) {
    EXPECT_FALSE(schon_da());
    test::datei_schreiben(MARKE(), "http://127.0.0.1:" + std::to_string(test::freier_port()) + "/?t=x\n");
    EXPECT_FALSE(schon_da());
    EXPECT_FALSE(fs::exists(geoeffnet));
}

TEST(Startzeilen, GesundAdresseUndBereitZeile) {
    EXPECT_EQ(gesund_adresse("http://127.0.0.1:4711/?t=abc"), "http://127.0.0.1:4711/gesund");
    EXPECT_EQ(gesund_adresse("http://127.0.0.1:4711/"), "http://127.0.0.1:4711/gesund");
    EXPECT_EQ(bereit_zeile("Alt", true), "Bereit. Alt drücken, sprechen, noch einmal drücken. Fenster mit sprechwerk --oberflaeche.");
    EXPECT_EQ(bereit_zeile("Control rechts", false),
              "Bereit. Control rechts halten, sprechen, loslassen. Fenster mit sprechwerk --oberflaeche.");
    EXPECT_EQ(bereit_zeile("F8", false, false),
              "Bereit. Auslösen nur über Fernbefehle (sprechwerk --taste-unten/--taste-oben als Tastenkürzel des "
              "Desktops, siehe README). Fenster mit sprechwerk --oberflaeche.");
    EXPECT_EQ(bereit_zeile("Control rechts", false, true, true),
              "Bereit. Control rechts halten, sprechen, loslassen. Fenster über das Orvane-Symbol in der Leiste oder "
              "mit sprechwerk --oberflaeche.");
    EXPECT_EQ(fn_zeile(false), "Achtung: Die Fn-Taste erreicht unter X11 keine Programme und kann hier nicht auslösen. "
                               "Auf der Einstellungsseite eine andere Taste wählen, etwa Control rechts.");
    EXPECT_NE(fn_zeile(true).find("unter Wayland keine Programme"), std::string::npos);
}

// A hand-edited address that is no http(s) address is named at the start, before any dictation,
// and nothing is sent to it (the prewarm included).
TEST(Startzeilen, UnbrauchbareDienstadresseWirdBeimStartGenannt) {
    test::TempHeim heim;
    test::Testdienst dienst(test::Testdienst::Art::http);
    test::datei_schreiben(KONFIG(), R"({"server": "ftp://127.0.0.1:)" + std::to_string(dienst.port()) +
                                        R"(", "server_token": "t"})");
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::unsetenv("DISPLAY");  // the start goes on and ends for want of a desktop
    auto l = test::sprechwerk({}, 30);
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_NE(l.aus.find("Die Dienstadresse beginnt mit „ftp://\": Orvane sendet nur an Adressen, die mit https:// "
                         "(oder http:// für einen Server ohne TLS) beginnen. Bis sie in den Einstellungen berichtigt "
                         "ist, geht keine Aufnahme hinaus; jede bleibt für sprechwerk --nachreichen.\n"),
              std::string::npos)
        << l.aus << l.fehler;
    EXPECT_EQ(dienst.verbindungen(), 0);
}

// A free instance lock decides: even a marker whose address answers as this home's instance would
// (left behind, its port now someone else's) is not handed over to.
TEST(Zweitstart, FreieSperreGehtVorEinerAntwortendenMarke) {
    test::TempHeim heim;
    fs::create_directories(heim.pfad() / "bin");
    fs::path geoeffnet = heim.pfad() / "geoeffnet.txt";
    test::skript_schreiben(heim.pfad() / "bin" / "xdg-open", "printf '%s\\n' \"$@\" >> '" + geoeffnet.string() + "'");
    test::pfad_voran(heim.pfad() / "bin");
    test::Testdienst dienst(test::Testdienst::Art::http);
    dienst.sonst(gesund(R"({"programm": "sprechwerk", "daten": ")" + daten_kennung() + "\"}"));
    konfig_speichern(Wert{{"server", "http://127.0.0.1:9"}, {"server_token", "t"}});
    test::datei_schreiben(MARKE(), "http://127.0.0.1:" + std::to_string(dienst.port()) + "/?t=tok\n");
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::unsetenv("DISPLAY");  // the start goes on and ends for want of a desktop
    auto l = test::sprechwerk({}, 30);
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(l.aus.find("läuft bereits"), std::string::npos) << l.aus;
    EXPECT_FALSE(fs::exists(geoeffnet));
    EXPECT_TRUE(dienst.anfragen().empty()) << "the marker is not even asked";
}

// Another process holds the instance lock (the test stands in for a running instance whose control
// surface may or may not answer): the start hands over or says so, ends with 0 and touches nothing,
// above all not the running instance's recording.
TEST(Zweitstart, GesperrtRuehrtNichtsAnMitUndOhneAntwortendeMarke) {
    for (const bool mit_marke : {true, false}) {
        test::TempHeim heim;
        fs::create_directories(heim.pfad() / "bin");
        const fs::path geoeffnet = heim.pfad() / "geoeffnet.txt";
        test::skript_schreiben(heim.pfad() / "bin" / "xdg-open", "printf '%s\\n' \"$@\" >> '" + geoeffnet.string() + "'");
        test::pfad_voran(heim.pfad() / "bin");
        const fs::path temp = heim.pfad() / "tmp";
        fs::create_directories(temp);
        ::setenv("TMPDIR", temp.c_str(), 1);
        fs::create_directories(AUFNAHMEN());
        test::datei_schreiben(AUFNAHMEN() / "sprechwerk-1.m4a", "wird gerade aufgenommen");
        konfig_speichern(Wert{{"server", "http://127.0.0.1:9"}, {"server_token", "t"}});
        const std::string einstellungen = test::datei_lesen(KONFIG());
        Fd sperre = datei_oeffnen(SPERRE(), O_RDWR | O_CREAT);
        ASSERT_TRUE(sperren_versuchen(sperre, SPERRE()));
        test::Testdienst dienst(test::Testdienst::Art::http);
        dienst.folge({gesund(R"({"programm": "sprechwerk", "daten": ")" + daten_kennung() + "\"}"),
                      gesund(R"({"fenster": true})")});
        if (mit_marke)
            test::datei_schreiben(MARKE(), "http://127.0.0.1:" + std::to_string(dienst.port()) + "/?t=tok\n");
        const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        ::unsetenv("DISPLAY");
        const auto l = test::sprechwerk({}, 20);
        if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
        ::unsetenv("TMPDIR");
        EXPECT_EQ(l.status, 0) << l.aus << l.fehler;
        EXPECT_EQ(l.aus, mit_marke ? "Orvane läuft bereits — Fenster geholt.\n" : "Orvane läuft bereits.\n");
        EXPECT_FALSE(fs::exists(geoeffnet)) << "the window came: no browser";
        EXPECT_EQ(test::datei_lesen(AUFNAHMEN() / "sprechwerk-1.m4a"), "wird gerade aufgenommen");
        EXPECT_EQ(test::datei_lesen(KONFIG()), einstellungen);
    }
}

TEST_F(EinzigeInstanz, TraeufelndeAntwortZaehltNachZweiSekundenAlsKeineInstanz) {
    test::Testdienst dienst(test::Testdienst::Art::http);
    test::Schritt s = gesund(R"({"programm": "sprechwerk", "daten": ")" + daten_kennung() + "\"}" + std::string(100, ' '));
    s.art = test::Schritt::Art::traeufeln;
    s.verzoegerung = 0.25;  // the whole answer would take 31 s, each byte well within 2 s
    dienst.sonst(s);
    test::datei_schreiben(MARKE(), "http://127.0.0.1:" + std::to_string(dienst.port()) + "/?t=x\n");
    EXPECT_FALSE(schon_da());
    EXPECT_LT(dienst.gestroemt(), s.koerper.size());
    EXPECT_FALSE(fs::exists(geoeffnet));
}

}  // namespace
}  // namespace orvane
