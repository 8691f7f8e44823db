// The whole dictation on a real desktop: the program started as a user starts it, a GTK window
// with a text field, keys held with xdotool, German speech played into the sound server, and the
// scriptable service on loopback.
#include "basis/c_griff.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "pending/unerledigt.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

namespace orvane {
namespace {
namespace fs = std::filesystem;
using test::Hintergrundlauf;

using test::antwort;

void schlafen(double sekunden) { std::this_thread::sleep_for(std::chrono::duration<double>(sekunden)); }

void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ausfuehren(argv, 20);
}

double dauer(const fs::path& datei) {
    auto l = test::ausfuehren({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                               datei.string()});
    return l.status == 0 ? std::stod(l.aus) : -1.0;
}

// The pill: a visible window titled "Orvane" of the pill's size (the settings window has the same title).
bool pille_sichtbar() {
    std::istringstream ids(test::ausfuehren({"xdotool", "search", "--onlyvisible", "--name", "^Orvane$"}, 10).aus);
    for (std::string id; std::getline(ids, id);)
        if (test::ausfuehren({"xdotool", "getwindowgeometry", "--shell", id}, 10).aus.find("WIDTH=118\n") != std::string::npos)
            return true;
    return false;
}

struct DiktatAmDesktop : ::testing::Test {
    test::TempHeim heim;
    test::Testdienst dienst{test::Testdienst::Art::http};
    fs::path temp = heim.pfad() / "tmp";
    fs::path aufnahmen = AUFNAHMEN();  // of recordings in progress
    fs::path sprache;
    double sprachdauer = 0;

    void SetUp() override {
        test::sitzungsbus();
        test::x_server();
        test::ton_server();
        fs::create_directories(temp);
        ::setenv("TMPDIR", temp.c_str(), 1);
        sprache = test::sprache_wav("Guten Morgen, das ist ein Diktat.", heim.pfad());
        sprachdauer = dauer(sprache);
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    void einstellen(const std::string& taste, const std::string& modus = "halten") {
        konfig_speichern(Wert{{"server", dienst.adresse()}, {"server_token", "geheim"}, {"taste", taste},
                              {"modus", modus}, {"toene", false}});
    }
    std::unique_ptr<Hintergrundlauf> textfenster(const char* fokus = "feld") {
        auto f = std::make_unique<Hintergrundlauf>(std::vector<std::string>{TEXTFENSTER, fokus});
        EXPECT_TRUE(f->warte_auf("bereit", 30)) << f->aus();
        return f;
    }
    std::unique_ptr<Hintergrundlauf> programm(const std::string& befehl = SPRECHWERK_BIN) {
        // Started from a terminal (script gives it one): the settings window, whose page asks the
        // service for its status, stays closed and leaves the focus and the service's script alone.
        auto p = std::make_unique<Hintergrundlauf>(std::vector<std::string>{"script", "-qfec", befehl, "/dev/null"});
        EXPECT_TRUE(p->warte_auf("Bereit.", 30)) << p->aus();
        return p;
    }
    // Holds `taste` down while the speech plays, played once the recording takes sound.
    void diktieren(const std::string& taste) {
        xdotool({"keydown", taste});
        EXPECT_TRUE(aufnahme_laeuft()) << "the key starts a recording";
        test::abspielen(sprache);
        xdotool({"keyup", taste});
    }
    // Waits until the sound server has the program's capture stream.
    bool aufnahme_laeuft() { return test::warten_bis(20, test::aufnahme_im_tonserver); }
    // Waits until the dictation has settled: the ledger has a line, the recording is gone from the
    // temp folder, the pill is hidden.
    bool erledigt() {
        return test::warten_bis(20, [&] {
            return !test::datei_lesen(LOG()).empty() && dateien(aufnahmen).empty() && !pille_sichtbar();
        });
    }
    std::vector<fs::path> dateien(const fs::path& ordner) {
        std::vector<fs::path> d;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(ordner, ec)) d.push_back(e.path());
        return d;
    }
    // The recordings that wait, each with the reason that kept it beside it.
    std::vector<fs::path> wartend_mit_grund() {
        const auto liste = offene_aufnahmen();
        for (const fs::path& a : liste)
            EXPECT_FALSE(behaltener_grund(a).empty()) << a << " waits without a reason";
        return liste;
    }
    // The program as programm() starts it; answers its process id, for signals.
    pid_t programm_mit_pid(std::unique_ptr<Hintergrundlauf>& p) {
        const fs::path datei = heim.pfad() / "pid";
        p = programm("echo $$ > '" + datei.string() + "' && exec '" + SPRECHWERK_BIN + "'");
        return static_cast<pid_t>(std::stoi(test::datei_lesen(datei)));
    }
    bool warten_auf_anfragen(size_t n, double sekunden = 30) {
        return test::warten_bis(sekunden, [&] { return dienst.anfragen().size() >= n; });
    }
};

TEST_F(DiktatAmDesktop, HaltenSprechenLoslassenTextStehtImFeld) {
    einstellen("ctrl");
    auto feld = textfenster();
    auto p = programm();
    EXPECT_NE(p->aus().find("Oberfläche läuft auf 127.0.0.1:"), std::string::npos);
    EXPECT_LT(p->aus().find("Oberfläche läuft auf"), p->aus().find("Bereit. Control halten, sprechen, loslassen."));

    // The answer takes a moment, so the pill is surely seen while the text is on its way.
    test::Schritt langsam;
    langsam.verzoegerung = 1.5;
    dienst.folge({langsam});
    diktieren("ctrl");
    EXPECT_TRUE(pille_sichtbar()) << "the pill shows while the text is on its way";
    ASSERT_TRUE(feld->warte_auf("text:Hallo Welt.", 30)) << feld->aus() << p->aus();
    ASSERT_EQ(dienst.anfragen().size(), 1u);
    const auto a = dienst.anfragen()[0];
    EXPECT_EQ(a.kopf_wert("Authorization"), "Bearer geheim");
    fs::path gesendet = heim.pfad() / "gesendet.m4a";
    test::datei_schreiben(gesendet, a.koerper);
    const double d = dauer(gesendet);
    EXPECT_GT(d, sprachdauer) << "the whole speech is in the file";
    EXPECT_LT(d, sprachdauer + 3.0);
    EXPECT_TRUE(erledigt()) << p->aus();
    const std::string buch = test::datei_lesen(LOG());
    EXPECT_EQ(std::count(buch.begin(), buch.end(), '\n'), 1) << buch;
    EXPECT_FALSE(pille_sichtbar()) << "pasted: the pill is gone, and the own Control+V started nothing";
    EXPECT_TRUE(dateien(aufnahmen).empty());

    // A press shorter than the minimum, and Escape during a recording: nothing is sent.
    xdotool({"keydown", "ctrl", "keyup", "ctrl"});
    xdotool({"keydown", "ctrl", "sleep", "1", "key", "Escape", "sleep", "0.3", "keyup", "ctrl"});
    EXPECT_TRUE(test::warten_bis(20, [&] { return dateien(aufnahmen).empty() && !test::aufnahme_im_tonserver(); }))
        << p->aus();
    // Nothing is on its way either: a request would arrive well within this second.
    EXPECT_FALSE(warten_auf_anfragen(2, 1.0));
    EXPECT_EQ(dienst.anfragen().size(), 1u);
    EXPECT_TRUE(dateien(aufnahmen).empty());
    EXPECT_TRUE(dateien(UNERLEDIGT()).empty());
    EXPECT_EQ(p->aus().find("Fehler"), std::string::npos) << p->aus();
}

TEST_F(DiktatAmDesktop, FokusAufKnopfTextBleibtInDerZwischenablage) {
    einstellen("alt");
    auto fenster = textfenster("knopf");
    auto p = programm();
    diktieren("alt");
    ASSERT_TRUE(p->warte_auf("Text bleibt in der Zwischenablage.", 30)) << p->aus();
    EXPECT_EQ(fenster->aus().find("text:"), std::string::npos);
    // The clipboard still holds it: paste it by hand into the field.
    xdotool({"key", "shift+Tab", "sleep", "0.3", "key", "ctrl+v"});
    EXPECT_TRUE(fenster->warte_auf("text:Hallo Welt.", 10)) << fenster->aus();
}

TEST_F(DiktatAmDesktop, UmschaltenMitPauseDiePauseFehltInDerAufnahme) {
    einstellen("alt", "umschalten");
    auto feld = textfenster();
    auto p = programm();
    EXPECT_TRUE(p->aus().find("Bereit. Alt drücken, sprechen, noch einmal drücken.") != std::string::npos);
    xdotool({"key", "alt"});
    ASSERT_TRUE(aufnahme_laeuft()) << p->aus();
    test::abspielen(sprache);
    xdotool({"key", "space"});
    test::abspielen(sprache);  // paused: not recorded
    test::abspielen(sprache);
    xdotool({"key", "space"});
    test::abspielen(sprache);
    xdotool({"key", "alt"});
    ASSERT_TRUE(feld->warte_auf("Hallo Welt.", 30)) << feld->aus() << p->aus();
    ASSERT_EQ(dienst.anfragen().size(), 1u);
    fs::path gesendet = heim.pfad() / "gesendet.m4a";
    test::datei_schreiben(gesendet, dienst.anfragen()[0].koerper);
    const double d = dauer(gesendet);
    EXPECT_GT(d, 2 * sprachdauer);
    EXPECT_LT(d, 3 * sprachdauer) << "the two paused plays are not in the file";
}

// Control+Shift+T held 0.8 s with Control as the trigger is a shortcut: nothing is sent, billed or
// kept. Control held alone while speaking is a dictation.
TEST_F(DiktatAmDesktop, KuerzelMitDerTasteDiktiertNichtDieTasteAlleinSchon) {
    einstellen("ctrl");
    auto feld = textfenster();
    auto p = programm();
    xdotool({"keydown", "ctrl"});
    EXPECT_TRUE(aufnahme_laeuft()) << "the press starts a recording, as always";
    xdotool({"keydown", "shift", "key", "t", "sleep", "0.5", "keyup", "shift", "keyup", "ctrl"});
    EXPECT_TRUE(test::warten_bis(10, [&] { return dateien(temp).empty() && !pille_sichtbar(); })) << p->aus();
    schlafen(2.0);
    EXPECT_TRUE(dienst.anfragen().empty()) << p->aus();
    EXPECT_EQ(test::datei_lesen(LOG()), "");
    EXPECT_TRUE(dateien(UNERLEDIGT()).empty());
    EXPECT_EQ(p->aus().find("Fehler"), std::string::npos) << p->aus();

    diktieren("ctrl");
    ASSERT_TRUE(feld->warte_auf("text:Hallo Welt.", 30)) << feld->aus() << p->aus();
    EXPECT_EQ(dienst.anfragen().size(), 1u);
}

// Toggle mode with the trigger key still down while the text arrives: the paste waits for it a
// moment, or pastes with the other Control key when it is held on; the field gets the text, never a "v".
TEST_F(DiktatAmDesktop, UmschaltenTasteUeberDasEinfuegenGehalten) {
    einstellen("ctrl", "umschalten");
    auto feld = textfenster();
    auto p = programm();
    // The field's content as it last reported it.
    auto inhalt = [&] {
        const std::string aus = feld->aus();
        const size_t a = aus.rfind("text:");
        return a == std::string::npos ? std::string() : aus.substr(a + 5, aus.find('\n', a) - a - 5);
    };
    auto zaehlen = [](const std::string& text, const std::string& teil) {
        size_t n = 0;
        for (size_t a = text.find(teil); a != std::string::npos; a = text.find(teil, a + 1)) ++n;
        return n;
    };
    size_t runde = 0;
    for (const char* halten : {"0.2", "1.5"}) {
        ++runde;
        xdotool({"key", "ctrl"});
        ASSERT_TRUE(aufnahme_laeuft()) << p->aus();
        test::abspielen(sprache);
        xdotool({"keydown", "ctrl", "sleep", halten, "keyup", "ctrl"});
        ASSERT_TRUE(test::warten_bis(20, [&] { return zaehlen(inhalt(), "Hallo Welt.") == runde; }))
            << halten << feld->aus() << p->aus();
        EXPECT_TRUE(test::warten_bis(20, [&] { return dateien(temp).empty() && !pille_sichtbar(); })) << p->aus();
        EXPECT_EQ(inhalt().find('v'), std::string::npos) << halten << ": " << inhalt();
    }
    EXPECT_EQ(dienst.anfragen().size(), 2u);
}

// A second start on the same desktop while the first instance is recording: it ends at once
// with status 0 and touches nothing, and the recording goes out once, from the first instance.
TEST_F(DiktatAmDesktop, ZweiterStartWaehrendDesDiktatsRuehrtNichtsAn) {
    einstellen("ctrl");
    auto feld = textfenster();
    auto p = programm();
    const fs::path bin = heim.pfad() / "bin";
    fs::create_directories(bin);
    test::skript_schreiben(bin / "xdg-open", "exit 0");  // a hand-over must not open a browser here
    xdotool({"keydown", "ctrl"});
    EXPECT_TRUE(aufnahme_laeuft());
    ASSERT_EQ(dateien(aufnahmen).size(), 1u) << "the first instance is recording";
    const auto zweiter =
        test::ausfuehren({"env", "PATH=" + bin.string() + ":" + std::getenv("PATH"), SPRECHWERK_BIN}, 30);
    EXPECT_EQ(dateien(aufnahmen).size(), 1u) << "the running recording is still there";
    EXPECT_EQ(zweiter.status, 0) << zweiter.aus << zweiter.fehler;
    EXPECT_EQ(zweiter.aus, "Orvane läuft bereits — Fenster geholt.\n");
    // The settings window comes to the front meanwhile and has the focus when the key is let go:
    // the text goes where the focus is, so delivery is judged by the ledger, not by the field.
    test::abspielen(sprache);
    xdotool({"keyup", "ctrl"});
    EXPECT_TRUE(erledigt()) << p->aus();
    // The window's page asks the service for its status besides: count the dictations.
    EXPECT_TRUE(test::warten_bis(30, [&] { return fs::exists(LOG()); })) << p->aus();
    const auto anfragen = dienst.anfragen();
    EXPECT_EQ(std::count_if(anfragen.begin(), anfragen.end(),
                            [](const auto& x) { return x.zeile.rfind("POST /v1/sprechwerk ", 0) == 0; }),
              1);
    const std::string buch = test::datei_lesen(LOG());
    EXPECT_EQ(std::count(buch.begin(), buch.end(), '\n'), 1) << buch;
    EXPECT_EQ(p->aus().find("Fehler"), std::string::npos) << p->aus();
}

TEST_F(DiktatAmDesktop, DienstfehlerHebtAufNachreichenLiefertSpaeter) {
    einstellen("ctrl");
    auto feld = textfenster();
    auto p = programm();
    dienst.folge({antwort(500), antwort(500)});
    diktieren("ctrl");
    ASSERT_TRUE(p->warte_auf("Aufnahme aufgehoben: sprechwerk-", 40)) << p->aus();
    EXPECT_NE(p->aus().find("Dienst antwortet mit 500: "), std::string::npos);
    EXPECT_EQ(wartend_mit_grund().size(), 1u);

    dienst.folge({antwort("abgelehnt", 401)});
    diktieren("ctrl");
    ASSERT_TRUE(p->warte_auf("Dienst antwortet mit 401: abgelehnt — Zugang abgelehnt, Schlüssel (Token) prüfen.", 30))
        << p->aus();
    EXPECT_TRUE(test::warten_bis(20, [&] { return dateien(aufnahmen).empty(); })) << p->aus();
    EXPECT_EQ(wartend_mit_grund().size(), 1u) << "refused for good: deleted, not kept";
    EXPECT_TRUE(dateien(aufnahmen).empty());

    dienst.sonst(antwort(R"({"text": "Nachgereicht.", "sekunden": 4})"));
    auto l = test::sprechwerk({"--nachreichen"});
    EXPECT_EQ(l.status, 0) << l.fehler;
    EXPECT_NE(l.aus.find("Nachgereicht."), std::string::npos) << l.aus;
    EXPECT_TRUE(dateien(UNERLEDIGT()).empty());
    EXPECT_EQ(feld->aus().find("text:"), std::string::npos);
}

// The same dictation through a local OpenAI-compatible server without a key: the text lands in
// the field and the ledger prices the recording's minutes at `preis_minute`.
TEST_F(DiktatAmDesktop, OpenaiSchnittstelleOhneSchluesselTextStehtImFeld) {
    konfig_speichern(Wert{{"server", dienst.adresse() + "/v1"}, {"server_token", ""}, {"taste", "ctrl"},
                          {"toene", false}, {"schnittstelle", "openai"}, {"modell", "whisper-lokal"},
                          {"preis_minute", 0.6}});
    dienst.sonst(antwort(R"({"text": "Hallo aus der Ferne."})"));
    auto feld = textfenster();
    auto p = programm();
    diktieren("ctrl");
    ASSERT_TRUE(feld->warte_auf("text:Hallo aus der Ferne.", 30)) << feld->aus() << p->aus();
    ASSERT_EQ(dienst.anfragen().size(), 1u);
    const auto a = dienst.anfragen()[0];
    EXPECT_EQ(a.zeile, "POST /v1/audio/transcriptions HTTP/1.1");
    EXPECT_EQ(a.kopf_wert("Authorization"), "");
    const auto teile = test::mehrteil_zerlegen(a.kopf_wert("Content-Type"), a.koerper);
    ASSERT_GE(teile.size(), 3u);
    EXPECT_EQ(teile[1].inhalt, "whisper-lokal");
    const fs::path gesendet = heim.pfad() / "gesendet.m4a";
    test::datei_schreiben(gesendet, teile[0].inhalt);
    const double d = dauer(gesendet);
    EXPECT_GT(d, sprachdauer) << "the whole speech is in the file part";
    EXPECT_TRUE(erledigt()) << p->aus();
    const std::string buch = test::datei_lesen(LOG());
    ASSERT_EQ(std::count(buch.begin(), buch.end(), '\n'), 1) << buch;
    std::vector<std::string> felder;
    for (std::size_t pos = 0, ende; pos < buch.size(); pos = ende + 1) {
        ende = buch.find_first_of("\t\n", pos);
        felder.push_back(buch.substr(pos, ende - pos));
    }
    ASSERT_EQ(felder.size(), 6u) << buch;
    EXPECT_EQ(felder[1], std::to_string(static_cast<int>(d))) << buch;
    EXPECT_NEAR(std::stod(felder[4]), d / 60.0 * 0.6, 0.0005) << buch;
    EXPECT_TRUE(dateien(UNERLEDIGT()).empty());
}

// Ended while its paste is in its key sequence, the program leaves no key down: the X server keeps
// a synthetic key down after its sender is gone. The test holds the paste after its Control press
// by grabbing the X server, ends the program and lets the server go on.
TEST_F(DiktatAmDesktop, BeendetWaehrendDesEinfuegensBleibtKeineTasteUnten) {
    einstellen("alt");
    auto feld = textfenster();
    std::unique_ptr<Hintergrundlauf> p;
    const pid_t pid = programm_mit_pid(p);
    CGriff<Display, XCloseDisplay> anzeige(XOpenDisplay(nullptr));
    ASSERT_TRUE(anzeige);
    Display* d = anzeige.get();
    auto unten = [d] {
        char tasten[32];
        XQueryKeymap(d, tasten);
        std::vector<int> liste;
        for (int k = 8; k < 256; ++k)
            if (tasten[k / 8] & (1 << (k % 8))) liste.push_back(k);
        return liste;
    };
    const int control = XKeysymToKeycode(d, XK_Control_L);
    auto control_unten = [&] { return std::ranges::count(unten(), control) > 0; };

    diktieren("alt");
    const auto grenze = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!control_unten() && std::chrono::steady_clock::now() < grenze) {
    }
    XGrabServer(d);
    XSync(d, False);
    ASSERT_TRUE(control_unten()) << "the paste is held in its key sequence\n" << p->aus();
    ::kill(pid, SIGTERM);
    schlafen(0.5);
    XUngrabServer(d);
    XSync(d, False);
    EXPECT_EQ(p->warten(10), 0) << p->aus();
    EXPECT_EQ(unten(), std::vector<int>{}) << "keys still down after the end\n" << p->aus();
}

// Ended while the service works on a recording, the program keeps it for a later resubmission:
// the next start would delete it from the temp folder.
TEST_F(DiktatAmDesktop, BeendetWaehrendDerDienstArbeitetAufnahmeBleibtZumNachreichen) {
    einstellen("alt");
    test::Schritt langsam = antwort(200);
    langsam.verzoegerung = 30;
    dienst.folge({langsam});
    std::unique_ptr<Hintergrundlauf> p;
    const pid_t pid = programm_mit_pid(p);
    diktieren("alt");
    ASSERT_TRUE(warten_auf_anfragen(1)) << p->aus();
    ::kill(pid, SIGTERM);
    EXPECT_EQ(p->warten(10), 0) << p->aus();
    EXPECT_NE(p->aus().find("Aufnahme aufgehoben: sprechwerk-"), std::string::npos) << p->aus();
    EXPECT_EQ(wartend_mit_grund().size(), 1u);
    EXPECT_TRUE(dateien(aufnahmen).empty());
}

// The end of the service (a log-out's SIGTERM) in the middle of speaking: what was said so far is
// kept, as a finished recording, for --nachreichen; nothing is sent.
TEST_F(DiktatAmDesktop, BeendetWaehrendDerAufnahmeBleibtSieZumNachreichen) {
    einstellen("alt");
    std::unique_ptr<Hintergrundlauf> p;
    const pid_t pid = programm_mit_pid(p);
    xdotool({"keydown", "alt"});
    EXPECT_TRUE(aufnahme_laeuft()) << p->aus();
    test::abspielen(sprache);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(p->warten(10), 0) << p->aus();
    xdotool({"keyup", "alt"});
    EXPECT_NE(p->aus().find("Aufnahme aufgehoben: sprechwerk-"), std::string::npos) << p->aus();
    const auto liegen = wartend_mit_grund();
    ASSERT_EQ(liegen.size(), 1u) << p->aus();
    const auto dauer = test::ausfuehren({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                         "default=noprint_wrappers=1:nokey=1", liegen[0].string()});
    EXPECT_GT(std::atof(dauer.aus.c_str()), 1.0) << "a finished, readable recording: " << dauer.aus << dauer.fehler;
    EXPECT_TRUE(dateien(aufnahmen).empty());
    EXPECT_TRUE(dienst.anfragen().empty());
}

// A kill (SIGKILL: no end sequence at all) while speaking or while the service works on the
// recording: the next start finds the recording in the folder of recordings in progress, brings it
// into its final form and keeps it for --nachreichen, all of the speech in it.
TEST_F(DiktatAmDesktop, NachEinemKillBehaeltDerNaechsteStartDieAufnahme) {
    einstellen("alt");
    for (const bool beim_sprechen : {true, false}) {
        SCOPED_TRACE(beim_sprechen ? "beim Sprechen" : "während der Dienst arbeitet");
        fs::remove_all(UNERLEDIGT());
        test::Schritt langsam = antwort(200);
        langsam.verzoegerung = 30;
        dienst.folge({langsam});
        std::unique_ptr<Hintergrundlauf> p;
        const pid_t pid = programm_mit_pid(p);
        if (beim_sprechen) {
            xdotool({"keydown", "alt"});
            EXPECT_TRUE(aufnahme_laeuft()) << p->aus();
            test::abspielen(sprache);
            schlafen(1.5);  // the speech is written out, the last second may be lost
            ::kill(pid, SIGKILL);
            xdotool({"keyup", "alt"});
        } else {
            diktieren("alt");
            ASSERT_TRUE(warten_auf_anfragen(1)) << p->aus();
            ::kill(pid, SIGKILL);
        }
        p->warten(10);
        EXPECT_EQ(dateien(aufnahmen).size(), 1u) << "left behind by the killed process";
        EXPECT_TRUE(dateien(UNERLEDIGT()).empty());

        auto danach = programm();
        EXPECT_NE(danach->aus().find("Aufnahme aufgehoben: sprechwerk-"), std::string::npos) << danach->aus();
        const auto liegen = wartend_mit_grund();
        ASSERT_EQ(liegen.size(), 1u) << danach->aus();
        EXPECT_GT(dauer(liegen[0]), sprachdauer) << "the whole speech is kept";
        EXPECT_TRUE(dateien(aufnahmen).empty());
        EXPECT_EQ(danach->beenden(), 0) << danach->aus();
    }
    EXPECT_EQ(dienst.anfragen().size(), 1u) << "nothing is sent again by the start";
}

}  // namespace
}  // namespace orvane
