// Pasting on the headless Wayland desktop through wl-copy/wl-paste and wtype, into a native GTK
// text field, with the clipboard's earlier text put back afterwards.
#include "basis/konfig.hpp"
#include "delivery/einfuegen.hpp"
#include "plattform/anschluss.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/wayland/wayland.hpp"
#include "tests/hilfe/arbeiter.hpp"
#include "tests/hilfe/umgebung.hpp"
#include "tests/hilfe/wayland.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <thread>

namespace orvane {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The Wayland ways in the table for the length of a test, the earlier ones back afterwards.
struct WaylandTisch {
    test::TempHeim heim;
    test::WaylandUmgebung umgebung;
    Plattformwege vorher = plattformwege();
    WaylandTisch() { wayland::einfuegen_anschliessen(plattformwege()); }
    ~WaylandTisch() { plattformwege() = vorher; }
};

using test::auf_arbeiter;

// What the compositor's clipboard holds, read by a client of its own.
std::string ablage() { return test::ausfuehren(test::unter_wayland({"wl-paste", "--no-newline"}), 10).aus; }

void kopieren(const std::string& text) { test::wayland_kopieren(text); }

TEST(WaylandEinfuegen, LandetImNativenFeldUndFruehererTextKommtZurueck) {
    WaylandTisch tisch;
    konfig_aendern("zwischenablage_behalten", false);
    test::Hintergrundlauf fenster(test::unter_wayland({TEXTFENSTER, "feld"}));
    ASSERT_TRUE(fenster.warte_auf("bereit\n", 30)) << fenster.aus();
    kopieren("vorher");

    EXPECT_TRUE(auf_arbeiter([] { return einfuegen("Grüße aus dem Diktat"); }));
    EXPECT_TRUE(fenster.warte_auf("text:Grüße aus dem Diktat\n", 10)) << fenster.aus();
    EXPECT_EQ(ablage(), "Grüße aus dem Diktat");
    hauptschleife_pumpen(1300ms);
    EXPECT_EQ(ablage(), "vorher");
}

TEST(WaylandEinfuegen, NeueKopieDesNutzersBleibt) {
    WaylandTisch tisch;
    konfig_aendern("zwischenablage_behalten", false);
    test::Hintergrundlauf fenster(test::unter_wayland({TEXTFENSTER, "feld"}));
    ASSERT_TRUE(fenster.warte_auf("bereit\n", 30)) << fenster.aus();
    kopieren("vorher");

    EXPECT_TRUE(auf_arbeiter([] { return einfuegen("eins"); }));
    ASSERT_TRUE(fenster.warte_auf("text:eins\n", 10)) << fenster.aus();
    // The user copies something else within the second before the earlier text would come back.
    kopieren("vom Nutzer");
    hauptschleife_pumpen(1300ms);
    EXPECT_EQ(ablage(), "vom Nutzer");
}

TEST(WaylandEinfuegen, OhneVirtuelleTastaturKeinErfolgAberDerTextAlsHinweis) {
    WaylandTisch tisch;
    test::Hintergrundlauf hinweise({HINWEISEMPFANG});
    ASSERT_TRUE(hinweise.warte_auf("bereit\n", 20)) << hinweise.aus();
    test::Hintergrundlauf fenster(test::unter_wayland({TEXTFENSTER, "feld"}));
    ASSERT_TRUE(fenster.warte_auf("bereit\n", 30)) << fenster.aus();
    // A compositor without the virtual keyboard protocol (GNOME): wtype says so and fails.
    const fs::path ordner = tisch.heim.pfad() / "werkzeuge";
    fs::create_directories(ordner);
    test::skript_schreiben(ordner / "wtype",
                           "echo 'Compositor does not support the virtual keyboard protocol' >&2\nexit 1");
    const std::string alter_pfad = std::getenv("PATH");
    test::pfad_voran(ordner);
    std::string fehler;
    try {
        auf_arbeiter([] { return einfuegen("nie gemeldet <b>&</b>\nzweite Zeile"); });
    } catch (const std::exception& e) {
        fehler = e.what();
    }
    ::setenv("PATH", alter_pfad.c_str(), 1);
    EXPECT_EQ(fehler, "kein Tastendruck möglich (wtype: Compositor does not support the virtual keyboard protocol)");
    // The text waits on the clipboard and shows in a notification, and nothing reached the field.
    EXPECT_EQ(ablage(), "nie gemeldet <b>&</b>\nzweite Zeile");
    EXPECT_TRUE(hinweise.warte_auf("hinweis:Text nicht eingefügt|Einfügen ist hier nicht möglich, der Text liegt in "
                                   "der Zwischenablage:\\nnie gemeldet &lt;b&gt;&amp;&lt;/b&gt;\\nzweite Zeile\n",
                                   10))
        << hinweise.aus();
    EXPECT_EQ(fenster.aus().find("text:"), std::string::npos) << fenster.aus();
}

// What goes to wtype: Control+V, for terminals Control+Shift+V, a pause of 0.01 s after every key
// event, and the trailing inert key that lets GTK see the V (it skips the highest key of the key map).
TEST(WaylandEinfuegen, TastenschritteMitPauseNachJedemEreignis) {
    WaylandTisch tisch;
    const fs::path ordner = tisch.heim.pfad() / "werkzeuge";
    const fs::path mitschrift = tisch.heim.pfad() / "wtype.txt";
    fs::create_directories(ordner);
    test::skript_schreiben(ordner / "wtype", "echo \"$*\" >> '" + mitschrift.string() + "'");
    const std::string alter_pfad = std::getenv("PATH");
    test::pfad_voran(ordner);
    plattformwege().tastendruck->senden(false);
    plattformwege().tastendruck->senden(true);
    ::setenv("PATH", alter_pfad.c_str(), 1);
    EXPECT_EQ(test::datei_lesen(mitschrift),
              "- -M ctrl -s 10 -P v -s 10 -p v -s 10 -m ctrl -s 10 -P VoidSymbol -s 10 -p VoidSymbol -s 10\n"
              "- -M ctrl -s 10 -M shift -s 10 -P v -s 10 -p v -s 10 -m shift -s 10 -m ctrl -s 10 "
              "-P VoidSymbol -s 10 -p VoidSymbol -s 10\n");
}

// wtype starts when the keystroke gets ready and waits for the end of its input before its keys;
// a keystroke dropped unsent ends it without keys, also while it still waits.
TEST(WaylandEinfuegen, BereiterTastendruckWartetAufSeinZeichen) {
    WaylandTisch tisch;
    const fs::path ordner = tisch.heim.pfad() / "werkzeuge";
    const fs::path mitschrift = tisch.heim.pfad() / "wtype.txt";
    fs::create_directories(ordner);
    test::skript_schreiben(ordner / "wtype", "echo bereit >> '" + mitschrift.string() + "'\ncat > /dev/null\necho gesendet >> '" +
                                                 mitschrift.string() + "'");
    const std::string alter_pfad = std::getenv("PATH");
    test::pfad_voran(ordner);
    auto bereit = [&] { return test::datei_lesen(mitschrift).find("bereit") != std::string::npos; };
    {
        std::function<void()> senden = plattformwege().tastendruck->bereiten(false);
        for (int i = 0; i < 1000 && !bereit(); ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(test::datei_lesen(mitschrift), "bereit\n");
        senden();
        EXPECT_EQ(test::datei_lesen(mitschrift), "bereit\ngesendet\n");
    }
    fs::remove(mitschrift);
    {
        std::function<void()> senden = plattformwege().tastendruck->bereiten(false);
        for (int i = 0; i < 1000 && !bereit(); ++i) std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(200ms);
    ::setenv("PATH", alter_pfad.c_str(), 1);
    EXPECT_EQ(test::datei_lesen(mitschrift), "bereit\n");
}

}  // namespace
}  // namespace orvane
