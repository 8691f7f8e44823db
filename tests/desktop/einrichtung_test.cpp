// The first start as a new user goes through it, on a test desktop: the program started as from
// the application menu without service access, its page's guided steps in Chromium, the trigger key
// seen by the program's own listener, the microphone's level, and a first dictation (real key,
// real speech into the sound server) whose text arrives on the page instead of at the cursor.
#include "basis/c_griff.hpp"
#include "basis/daten.hpp"
#include "basis/json_text.hpp"
#include "basis/konfig.hpp"
#include "ledger/verlauf.hpp"
#include "service/leitung.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace orvane {
namespace {
namespace fs = std::filesystem;
using test::Hintergrundlauf;

// The right Control key alone, as a keyboard sends it: xdotool presses the left one with it (for the
// Control state it sets up), which the page would see as the key pressed.
void control_rechts(bool unten) {
    const CGriff<Display, XCloseDisplay> d(XOpenDisplay(nullptr));
    ASSERT_TRUE(d) << "no X display";
    XTestFakeKeyEvent(d.get(), XKeysymToKeycode(d.get(), XK_Control_R), unten ? True : False, CurrentTime);
    XSync(d.get(), False);
}

// The line of `aus` that begins with `anfang`, without it; empty when there is none.
std::string zeile_nach(const std::string& aus, const std::string& anfang) {
    const auto p = aus.find("\n" + anfang);
    const auto a = p == std::string::npos ? (aus.rfind(anfang, 0) == 0 ? 0 : std::string::npos) : p + 1;
    if (a == std::string::npos) return "";
    const auto b = a + anfang.size();
    return aus.substr(b, aus.find('\n', b) - b);
}

struct Einrichtung : ::testing::Test {
    test::TempHeim heim;
    test::Testdienst dienst{test::Testdienst::Art::http};

    void SetUp() override {
        test::sitzungsbus();
        test::x_server();
        test::ton_server();
        fs::create_directories(heim.pfad() / "tmp");
        ::setenv("TMPDIR", (heim.pfad() / "tmp").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    size_t diktate() const {
        const auto a = dienst.anfragen();
        return static_cast<size_t>(std::count_if(a.begin(), a.end(), [](const auto& x) {
            return x.zeile.rfind("POST /v1/sprechwerk ", 0) == 0;
        }));
    }
};

TEST_F(Einrichtung, ErsterStartBisZumErstenDiktatAufDerSeite) {
    const fs::path sprache = test::sprache_wav("Guten Morgen, das ist ein Diktat.", heim.pfad());
    Hintergrundlauf p({SPRECHWERK_BIN});
    ASSERT_TRUE(p.warte_auf("Fenster geöffnet.", 60)) << p.aus();
    const std::string adresse = getrimmt(test::datei_lesen(MARKE()));
    Hintergrundlauf seite({"node", EINRICHTUNG_SKRIPT, adresse, dienst.adresse(), "geheim"});

    // (a) The service checked with the values typed, then saved: dictation starts in this process.
    ASSERT_TRUE(seite.warte_auf("taste? ", 60)) << seite.aus() << p.aus();
    EXPECT_EQ(zeile_nach(seite.aus(), "pruefung: "), "Verbindung in Ordnung: Dienst erreichbar.") << seite.aus();
    EXPECT_TRUE(p.warte_auf("Bereit. Control rechts halten, sprechen, loslassen.", 30)) << p.aus();
    EXPECT_EQ(konfig_text(konfig(), "server"), dienst.adresse());

    // (b) The key preselected for this desktop; the page shows that the program sees it. The key
    // went to the page: it starts no recording.
    EXPECT_EQ(zeile_nach(seite.aus(), "taste? "), "ctrl_r");
    EXPECT_TRUE(test::warten_bis(30, [&] {
        control_rechts(true);
        control_rechts(false);
        return seite.warte_auf("taste gesehen: ", 1.0);
    })) << seite.aus() << p.aus();
    EXPECT_EQ(zeile_nach(seite.aus(), "taste gesehen: "), "✓ Orvane sieht „Control rechts“.");

    // (c) Speech into the sound server moves the level, where the program measures it.
    ASSERT_TRUE(seite.warte_auf("pegel?", 30)) << seite.aus();
    const Antwort pegel = [&] {
        const size_t frage = adresse.find("/?t=");
        auto v = leitung_oeffnen(adresse.substr(0, frage), std::chrono::seconds(10));
        v->senden("GET", "/api/pegel-live" + adresse.substr(frage + 1), "", {});
        Antwort a = v->lesen();
        v->schliessen();
        return a;
    }();
    EXPECT_TRUE(test::warten_bis(30, [&] {
        test::abspielen(sprache);
        return seite.warte_auf("pegel: ", 0.5);
    })) << seite.aus();
    if (pegel.status == 404)
        EXPECT_EQ(zeile_nach(seite.aus(), "pegel: ").rfind("Den Pegel kann diese Version von Orvane hier nicht zeigen.", 0), 0u)
            << seite.aus();
    else
        EXPECT_EQ(zeile_nach(seite.aus(), "pegel: ").rfind("✓ Das Mikrofon hört dich", 0), 0u) << seite.aus();

    // (d) The first dictation: held key, real speech; its text comes to the page.
    ASSERT_TRUE(seite.warte_auf("diktat? ", 30)) << seite.aus();
    EXPECT_EQ(zeile_nach(seite.aus(), "diktat? "), "Halte „Control rechts“ und sag etwas.");
    EXPECT_EQ(diktate(), 0u) << "the key pressed for the page started no dictation";
    // The level meter's capture ends by itself; the recording's own is the one to wait for.
    EXPECT_TRUE(test::warten_bis(10, [] { return !test::aufnahme_im_tonserver(); }));
    control_rechts(true);
    EXPECT_TRUE(test::warten_bis(20, test::aufnahme_im_tonserver)) << p.aus();
    test::abspielen(sprache);
    control_rechts(false);
    ASSERT_TRUE(seite.warte_auf("ende", 60)) << seite.aus() << p.aus();
    EXPECT_EQ(zeile_nach(seite.aus(), "text: "), "Hallo Welt.");
    EXPECT_EQ(zeile_nach(seite.aus(), "fertig: "), "Fertig — halte „Control rechts“, sprich, lass los.");
    EXPECT_EQ(seite.warten(20), 0) << seite.aus();

    // Billed and counted like any dictation; kept in the history as the page's; not pasted.
    EXPECT_EQ(diktate(), 1u);
    const std::string buch = test::datei_lesen(LOG());
    EXPECT_EQ(std::count(buch.begin(), buch.end(), '\n'), 1) << buch;
    const Wert verlauf = verlauf_lesen()["eintraege"];
    ASSERT_EQ(verlauf.size(), 1u);
    EXPECT_EQ(verlauf[0]["text"], "Hallo Welt.");
    EXPECT_EQ(verlauf[0]["ablage"], "seite");
    EXPECT_EQ(p.aus().find("Kein Eingabefeld"), std::string::npos) << p.aus();
    EXPECT_EQ(p.beenden(), 0) << p.aus();
}

}  // namespace
}  // namespace orvane
