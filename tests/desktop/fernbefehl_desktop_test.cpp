// A dictation driven only by remote commands, as a desktop's key bindings drive it: the program
// started as a user starts it, `sprechwerk --taste-unten`/`--taste-oben` run as separate processes,
// German speech played into the sound server, and the scriptable service on loopback.
#include "basis/daten.hpp"
#include "basis/json_text.hpp"
#include "basis/konfig.hpp"
#include "service/leitung.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"
#include "tests/hilfe/wayland.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace orvane {
namespace {
namespace fs = std::filesystem;
using test::Hintergrundlauf;

bool leer(const fs::path& ordner) {
    std::error_code ec;
    return !fs::exists(ordner, ec) || fs::is_empty(ordner, ec);
}

struct FernDiktat : ::testing::Test {
    test::TempHeim heim;
    test::Testdienst dienst{test::Testdienst::Art::http};
    fs::path temp = heim.pfad() / "tmp";
    fs::path aufnahmen = AUFNAHMEN();  // of recordings in progress
    fs::path laufzeit = heim.pfad() / "laufzeit";
    std::string alte_laufzeit;
    fs::path sprache;

    void SetUp() override {
        test::sitzungsbus();
        test::x_server();
        test::ton_server();
        alte_laufzeit = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        fs::create_directories(temp);
        fs::create_directories(laufzeit);
        ::chmod(laufzeit.c_str(), 0700);
        ::setenv("TMPDIR", temp.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", laufzeit.c_str(), 1);
        sprache = test::sprache_wav("Guten Morgen, das ist ein Diktat.", heim.pfad());
        // Fn never reaches programs under X11: only the remote commands can start a recording.
        konfig_speichern(Wert{{"server", dienst.adresse()}, {"server_token", "geheim"}, {"taste", "fn"},
                              {"modus", "halten"}, {"toene", false}});
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
        ::setenv("XDG_RUNTIME_DIR", alte_laufzeit.c_str(), 1);
    }
    void befehl(const char* option) {
        const test::Lauf l = test::sprechwerk({option}, 20);
        EXPECT_EQ(l.status, 0) << option << ": " << l.fehler;
    }
    // One dictation started and ended by remote commands, speech in between: the request reaches
    // the service and the ledger gets its one line.
    void fern_diktieren_mit_buchung(Hintergrundlauf& p) {
        befehl("--taste-unten");
        EXPECT_TRUE(aufnahme_laeuft()) << p.aus();
        test::abspielen(sprache);
        befehl("--taste-oben");
        ASSERT_TRUE(warten_auf_anfragen(1, 30)) << p.aus();
        EXPECT_TRUE(buch_hat_zeilen(1)) << p.aus();
        const std::string buch = test::datei_lesen(LOG());
        EXPECT_EQ(std::count(buch.begin(), buch.end(), '\n'), 1) << p.aus();
    }
    bool warten_auf_anfragen(size_t n, double sekunden) {
        return test::warten_bis(sekunden, [&] { return dienst.anfragen().size() >= n; });
    }
    // Waits until the sound server has the program's capture stream.
    bool aufnahme_laeuft() { return test::warten_bis(20, test::aufnahme_im_tonserver); }
    bool buch_hat_zeilen(long n) {
        return test::warten_bis(10, [&] {
            const std::string buch = test::datei_lesen(LOG());
            return std::count(buch.begin(), buch.end(), '\n') >= n;
        });
    }
};

TEST_F(FernDiktat, TasteUntenSprechenTasteObenTextStehtImFeldUndImBuch) {
    auto feld = std::make_unique<Hintergrundlauf>(std::vector<std::string>{TEXTFENSTER, "feld"});
    ASSERT_TRUE(feld->warte_auf("bereit", 30)) << feld->aus();
    // From a terminal (script gives it one): the settings window, whose page polls the service,
    // stays closed and leaves the focus and the service's script alone.
    Hintergrundlauf p({"script", "-qfec", SPRECHWERK_BIN, "/dev/null"});
    ASSERT_TRUE(p.warte_auf("Bereit.", 30)) << p.aus();
    EXPECT_NE(p.aus().find("Fernbefehle (sprechwerk --taste-unten"), std::string::npos) << p.aus();
    struct stat st{};
    ASSERT_EQ(::stat((laufzeit / "orvane.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    befehl("--taste-unten");
    befehl("--taste-unten");  // a repeating key binding changes nothing
    EXPECT_TRUE(aufnahme_laeuft()) << p.aus();
    test::abspielen(sprache);
    befehl("--taste-oben");
    ASSERT_TRUE(feld->warte_auf("text:Hallo Welt.", 30)) << feld->aus() << p.aus();
    ASSERT_EQ(dienst.anfragen().size(), 1u);
    EXPECT_EQ(dienst.anfragen()[0].kopf_wert("Authorization"), "Bearer geheim");
    EXPECT_TRUE(buch_hat_zeilen(1)) << p.aus();
    const std::string buch = test::datei_lesen(LOG());
    EXPECT_EQ(std::count(buch.begin(), buch.end(), '\n'), 1) << buch;

    // Toggle, then cancel: nothing is sent, no recording is left behind.
    befehl("--taste-umschalten");
    EXPECT_TRUE(aufnahme_laeuft()) << p.aus();
    befehl("--pause");
    befehl("--abbrechen");
    EXPECT_TRUE(test::warten_bis(20, [&] { return leer(aufnahmen) && !test::aufnahme_im_tonserver(); })) << p.aus();
    EXPECT_FALSE(warten_auf_anfragen(2, 1)) << p.aus();
    EXPECT_TRUE(leer(aufnahmen));
    EXPECT_TRUE(leer(UNERLEDIGT()));

    // A toggle pair records and sends.
    befehl("--taste-umschalten");
    EXPECT_TRUE(aufnahme_laeuft()) << p.aus();
    test::abspielen(sprache);
    befehl("--taste-umschalten");
    EXPECT_TRUE(warten_auf_anfragen(2, 30)) << p.aus();
    EXPECT_EQ(p.aus().find("Fehler"), std::string::npos) << p.aus();
}

// With an instance running, a command line holding an argument that is no option reaches it in no
// way: no remote command (no recording starts), no second start that brings its window, no line in
// its output. Each answers the usage line with status 2. The valid commands after them still act.
TEST_F(FernDiktat, FremdeArgumenteErreichenDieLaufendeNicht) {
    Hintergrundlauf p({"script", "-qfec", SPRECHWERK_BIN, "/dev/null"});
    ASSERT_TRUE(p.warte_auf("Bereit.", 30)) << p.aus();
    const std::string marke = test::datei_lesen(MARKE());
    const std::vector<std::vector<std::string>> aufrufe = {
        {"--abgebrochenes-senden"}, {"--taste-umschalten", "--bogus"}, {"--taste-unten", "jetzt"},
        {"--Taste-Unten"},          {"--oberflaeche=1"},               {"taste-umschalten"},
        {"--letzten-einfuegen", "2"}};
    const std::string vorher = p.aus();
    for (const auto& a : aufrufe) {
        const test::Lauf l = test::sprechwerk(a, 20);
        EXPECT_EQ(l.status, 2) << a[0];
        EXPECT_EQ(l.aus, "") << a[0];
        EXPECT_NE(l.fehler.find("\nAufruf: sprechwerk [OPTION] — alle Optionen: sprechwerk --help\n"), std::string::npos)
            << l.fehler;
    }
    EXPECT_FALSE(test::warten_bis(2, [&] { return p.aus() != vorher || test::aufnahme_im_tonserver(); }))
        << p.aus().substr(vorher.size());
    EXPECT_EQ(test::datei_lesen(MARKE()), marke);
    EXPECT_TRUE(dienst.anfragen().empty());
    // The instance was listening all along: a valid command starts a recording, another ends it.
    befehl("--taste-umschalten");
    EXPECT_TRUE(aufnahme_laeuft()) << p.aus();
    befehl("--abbrechen");
    EXPECT_TRUE(test::warten_bis(20, [] { return !test::aufnahme_im_tonserver(); })) << p.aus();
}

// A Wayland session (headless sway) where the keyboards cannot be read (no /dev/input here): the
// start-up says so, does not end, and the dictation runs on remote commands alone.
TEST_F(FernDiktat, WaylandOhneTastaturzugangLaeuftUeberFernbefehle) {
    if (fs::exists("/dev/input")) GTEST_SKIP() << "this machine has input devices";
    ::setenv("WAYLAND_DISPLAY", test::wayland_desktop().anzeige().c_str(), 1);
    // From a terminal (script gives it one): the settings window, whose page polls the service,
    // stays closed and leaves the focus and the service's script alone.
    Hintergrundlauf p({"script", "-qfec", SPRECHWERK_BIN, "/dev/null"});
    ::unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(p.warte_auf("Bereit.", 30)) << p.aus();
    const std::string aus = p.aus();
    EXPECT_NE(aus.find("Wayland-Sitzung: Die Eingabegeräte in „/dev/input\" sind nicht zu verfolgen"), std::string::npos)
        << aus;
    EXPECT_NE(aus.find("Auslösen daher nur über Tastenkürzel des Desktops"), std::string::npos) << aus;
    EXPECT_EQ(aus.find("Orvane kann die Tastatur nicht mithören"), std::string::npos) << aus;
    // Every line in the session's own terms: the stored "fn" is named for Wayland, the ready line
    // names the remote commands, and nothing speaks of X11 or of a menu bar.
    EXPECT_NE(aus.find("Achtung: Die Fn-Taste erreicht unter Wayland keine Programme"), std::string::npos) << aus;
    EXPECT_NE(aus.find("Bereit. Auslösen nur über Fernbefehle (sprechwerk --taste-unten/--taste-oben"), std::string::npos)
        << aus;
    EXPECT_EQ(aus.find("X11"), std::string::npos) << aus;
    EXPECT_EQ(aus.find("Menüleiste"), std::string::npos) << aus;

    fern_diktieren_mit_buchung(p);
}

// Neither a readable keyboard nor a private runtime folder for the remote commands: the start ends
// and says both causes, not only that a permission is missing.
TEST_F(FernDiktat, WaylandOhneJedenAusloeserNenntBeideGruende) {
    if (fs::exists("/dev/input")) GTEST_SKIP() << "this machine has input devices";
    ::chmod(laufzeit.c_str(), 0755);
    const test::Lauf l = test::im_terminal(
        {"env", "WAYLAND_DISPLAY=" + test::wayland_desktop().anzeige(), SPRECHWERK_BIN}, 60);
    EXPECT_EQ(l.status, 1) << l.aus;
    EXPECT_NE(l.aus.find("Wayland-Sitzung ohne Auslöser: Die Tastaturen in /dev/input sind nicht lesbar"),
              std::string::npos)
        << l.aus;
    EXPECT_NE(l.aus.find("Fernbefehle gehen nicht: Der Laufzeitordner „" + laufzeit.string() + "\" ist kein eigener"),
              std::string::npos)
        << l.aus;
    EXPECT_EQ(l.aus.find("Bereit."), std::string::npos) << l.aus;
}

// A Wayland session without XWayland: no X display at all. The permissions come from the session's
// own ways, the start goes on, a dictation runs on remote commands, and the control server names
// the Wayland forms of the permissions.
TEST_F(FernDiktat, WaylandOhneXStartetUndNenntDieWaylandFormen) {
    if (fs::exists("/dev/input")) GTEST_SKIP() << "this machine has input devices";
    Hintergrundlauf p({"script", "-qfec",
                       "env -u DISPLAY WAYLAND_DISPLAY=" + test::wayland_desktop().anzeige() + " " + SPRECHWERK_BIN,
                       "/dev/null"});
    ASSERT_TRUE(p.warte_auf("Bereit.", 30)) << p.aus();
    EXPECT_NE(p.aus().find("Oberfläche: Wayland"), std::string::npos) << p.aus();
    EXPECT_EQ(p.aus().find("Orvane fehlt noch Zugriff"), std::string::npos) << p.aus();

    const std::string adresse = getrimmt(test::datei_lesen(MARKE()));
    const size_t frage = adresse.find("/?t=");
    ASSERT_NE(frage, std::string::npos) << adresse;
    auto v = leitung_oeffnen(adresse.substr(0, frage), std::chrono::seconds(10));
    v->senden("GET", "/api/system" + adresse.substr(frage + 1), "", {});
    const Antwort a = v->lesen();
    v->schliessen();
    ASSERT_EQ(a.status, 200) << a.koerper;
    const Wert rechte = json_lesen(a.koerper)["rechte"];
    const bool wtype = test::ausfuehren({"sh", "-c", "command -v wtype"}, 10).status == 0;
    const Wert erwartet = Wert::array({
        Wert{{"name", "Tastatur"},
             {"frei", true},
             {"weg", "Wayland: Fernbefehle (sprechwerk --taste-unten/--taste-oben)"}},
        Wert{{"name", "Tastendruck"},
             {"frei", wtype},
             {"weg", wtype ? "Wayland: virtuelle Tastatur über wtype"
                           : "Wayland: kein Tastendruck möglich (wtype fehlt), der Text erscheint als Mitteilung"}},
        Wert{{"name", "Mikrofon"}, {"frei", true}, {"weg", "Tonserver (PulseAudio)"}},
    });
    EXPECT_EQ(rechte, erwartet) << rechte.dump();

    fern_diktieren_mit_buchung(p);
}

}  // namespace
}  // namespace orvane
