// The choice of the Wayland backend: a reachable compositor named by WAYLAND_DISPLAY, unless
// GDK_BACKEND asks for X11 first.
#include "basis/konfig.hpp"
#include "plattform/wayland/wayland.hpp"
#include "tests/hilfe/umgebung.hpp"
#include "tests/hilfe/wayland.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvane {
namespace {
namespace fs = std::filesystem;

// A socket file that nobody listens on any more (a compositor that has gone).
void toter_sockel(const fs::path& pfad) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string p = pfad.string();
    ASSERT_LT(p.size(), sizeof a.sun_path);
    std::copy(p.begin(), p.end(), a.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
}

TEST(WaylandWahl, NurMitErreichbaremCompositorUndOhneX11Wunsch) {
    test::TempHeim heim;
    const std::string sway = test::wayland_desktop().anzeige();
    // The same compositor under a relative name in a runtime folder of the test's own.
    const fs::path laufzeit = heim.pfad() / "laufzeit";
    fs::create_directories(laufzeit);
    fs::create_symlink(sway, laufzeit / "wayland-9");
    toter_sockel(laufzeit / "wayland-tot");

    using Umgebung = std::map<std::string, std::string>;
    const struct Fall {
        Umgebung umgebung;
        bool wayland;
    } faelle[] = {
        {{{"WAYLAND_DISPLAY", sway}, {"XDG_RUNTIME_DIR", laufzeit.string()}}, true},
        {{{"WAYLAND_DISPLAY", sway}, {"XDG_RUNTIME_DIR", laufzeit.string()}, {"GDK_BACKEND", "wayland"}}, true},
        {{{"WAYLAND_DISPLAY", sway}, {"XDG_RUNTIME_DIR", laufzeit.string()}, {"GDK_BACKEND", "wayland,x11"}}, true},
        {{{"WAYLAND_DISPLAY", sway}, {"XDG_RUNTIME_DIR", laufzeit.string()}, {"GDK_BACKEND", "x11"}}, false},
        {{{"WAYLAND_DISPLAY", sway}, {"XDG_RUNTIME_DIR", laufzeit.string()}, {"GDK_BACKEND", "x11,wayland"}}, false},
        // GTK opens no Wayland display without a runtime folder, absolute socket path or not.
        {{{"WAYLAND_DISPLAY", sway}}, false},
        {{{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", laufzeit.string()}}, true},
        {{{"WAYLAND_DISPLAY", "wayland-9"}}, false},
        {{{"WAYLAND_DISPLAY", "wayland-tot"}, {"XDG_RUNTIME_DIR", laufzeit.string()}}, false},
        {{{"WAYLAND_DISPLAY", "wayland-fehlt"}, {"XDG_RUNTIME_DIR", laufzeit.string()}}, false},
        {{{"WAYLAND_DISPLAY", ""}, {"XDG_RUNTIME_DIR", laufzeit.string()}}, false},
        {{{"DISPLAY", ":0"}}, false},
    };
    for (const Fall& f : faelle) {
        const bool gewaehlt = wayland::gewaehlt([&](const char* name) -> const char* {
            const auto it = f.umgebung.find(name);
            return it == f.umgebung.end() ? nullptr : it->second.c_str();
        });
        std::string beschrieben;
        for (const auto& [k, v] : f.umgebung) beschrieben += k + "=" + v + " ";
        EXPECT_EQ(gewaehlt, f.wayland) << beschrieben;
    }
}

// GTK opens the display of the chosen backend, not one of its own choice: the keys, the paste and
// the pill must be on one desktop. The pill program tells whether its display offers layer surfaces
// (only the Wayland one does).
TEST(WaylandWahl, GtkOeffnetDieAnzeigeDerWahl) {
    test::TempHeim heim;
    const std::string x = test::x_server();
    const std::string sway = test::wayland_desktop().anzeige();
    // A session's runtime folder with the compositor under GTK's default name, "wayland-0".
    const fs::path laufzeit = heim.pfad() / "laufzeit";
    fs::create_directories(laufzeit);
    fs::permissions(laufzeit, fs::perms::owner_all);
    fs::create_symlink(sway, laufzeit / "wayland-0");
    const std::string xdg = "XDG_RUNTIME_DIR=" + laufzeit.string();
    const struct Fall {
        std::vector<std::string> umgebung;
        const char* erwartet;
    } faelle[] = {
        // WAYLAND_DISPLAY unset: X11 is chosen, and GTK must not take "wayland-0" all the same.
        {{"-u", "WAYLAND_DISPLAY", "-u", "GDK_BACKEND", "DISPLAY=" + x, xdg}, "ebenen:nein\n"},
        // An empty GDK_BACKEND names no backend for GTK; the compositor named is chosen.
        {{"WAYLAND_DISPLAY=" + sway, "GDK_BACKEND=", "DISPLAY=" + x, xdg}, "ebenen:ja\n"},
        {{"WAYLAND_DISPLAY=" + sway, "GDK_BACKEND=x11", "DISPLAY=" + x, xdg}, "ebenen:nein\n"},
    };
    for (const Fall& f : faelle) {
        std::vector<std::string> argv = {"env"};
        argv.insert(argv.end(), f.umgebung.begin(), f.umgebung.end());
        argv.push_back(WAYLAND_PILLE);
        const test::Lauf l = test::ausfuehren(argv, 30);
        std::string beschrieben;
        for (const auto& a : f.umgebung) beschrieben += a + " ";
        EXPECT_NE(l.aus.find(f.erwartet), std::string::npos) << beschrieben << "\n" << l.aus << l.fehler;
    }
}

// A WAYLAND_DISPLAY whose compositor has gone: the start-up line names it, and without an X server
// it names no X11 ways that are not there.
TEST(WaylandWahl, StartzeileNenntDenVerlassenenCompositor) {
    test::TempHeim heim;
    konfig_speichern(Wert{{"server", "http://127.0.0.1:9/"}, {"server_token", "geheim"}, {"toene", false}});
    const std::string x = test::x_server();
    const fs::path laufzeit = heim.pfad() / "laufzeit";
    fs::create_directories(laufzeit);
    fs::permissions(laufzeit, fs::perms::owner_all);
    toter_sockel(laufzeit / "wayland-tot");
    const std::string tot = "kein Compositor antwortet auf WAYLAND_DISPLAY „wayland-tot\")";
    const struct Fall {
        std::string display;
        std::string zeile;
    } faelle[] = {
        {"", "Oberfläche: keine, kein Bildschirm erreichbar (DISPLAY ist nicht gesetzt) (" + tot + ".\n"},
        {x, "Oberfläche: X11 (" + tot + ", Taste über XInput 2,"},
    };
    for (const Fall& f : faelle) {
        std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "GDK_BACKEND"};
        if (!f.display.empty()) argv.push_back("DISPLAY=" + f.display);
        argv.insert(argv.end(), {"WAYLAND_DISPLAY=wayland-tot", "XDG_RUNTIME_DIR=" + laufzeit.string(), SPRECHWERK_BIN});
        test::Hintergrundlauf p(argv);
        EXPECT_TRUE(p.warte_auf(f.zeile, 30)) << p.aus();
    }
}

// GDK_BACKEND=x11 with a compositor that answers and no X server: the line says that GDK_BACKEND
// kept the working Wayland display from being used. With an X server it is the user's choice.
TEST(WaylandWahl, StartzeileNenntGdkBackendDasWaylandAbhaelt) {
    test::TempHeim heim;
    konfig_speichern(Wert{{"server", "http://127.0.0.1:9/"}, {"server_token", "geheim"}, {"toene", false}});
    const std::string x = test::x_server();
    const std::string sway = test::wayland_desktop().anzeige();
    const fs::path laufzeit = heim.pfad() / "laufzeit";
    fs::create_directories(laufzeit);
    fs::permissions(laufzeit, fs::perms::owner_all);
    const std::string grund = "(GDK_BACKEND=„x11\" verlangt X11, die Wayland-Anzeige „" + sway + "\" bleibt ungenutzt)";
    const struct Fall {
        std::string display;
        std::string zeile;
    } faelle[] = {
        {"", "Oberfläche: keine, kein Bildschirm erreichbar (DISPLAY ist nicht gesetzt) " + grund + ".\n"},
        {x, "Oberfläche: X11, Taste über XInput 2,"},
    };
    for (const Fall& f : faelle) {
        std::vector<std::string> argv = {"env", "-u", "DISPLAY", "GDK_BACKEND=x11"};
        if (!f.display.empty()) argv.push_back("DISPLAY=" + f.display);
        argv.insert(argv.end(), {"WAYLAND_DISPLAY=" + sway, "XDG_RUNTIME_DIR=" + laufzeit.string(), SPRECHWERK_BIN});
        test::Hintergrundlauf p(argv);
        EXPECT_TRUE(p.warte_auf(f.zeile, 30)) << p.aus();
    }
}

TEST(WaylandWahl, AngeboteDesCompositors) {
    test::WaylandUmgebung umgebung;
    const auto namen = wayland::angebote();
    ASSERT_TRUE(namen.has_value());
    for (const char* n : {"wl_seat", "zwlr_data_control_manager_v1", "zwp_virtual_keyboard_manager_v1",
                          "zwlr_layer_shell_v1"})
        EXPECT_EQ(namen->count(n), 1u) << n;
}

TEST(WaylandWahl, OhneCompositorKeineAngebote) {
    test::TempHeim heim;
    const fs::path fehlt = heim.pfad() / "wayland-fehlt";
    const char* alt = std::getenv("WAYLAND_DISPLAY");
    const std::string altwert = alt ? alt : "";
    ::setenv("WAYLAND_DISPLAY", fehlt.c_str(), 1);
    const auto namen = wayland::angebote();
    if (alt) {
        ::setenv("WAYLAND_DISPLAY", altwert.c_str(), 1);
    } else {
        ::unsetenv("WAYLAND_DISPLAY");
    }
    EXPECT_FALSE(namen.has_value());
}

TEST(WaylandWahl, StartzeileNenntWasFehlt) {
    using B = wayland::Befund;
    const struct Fall {
        B befund;
        const char* zeile;
    } faelle[] = {
        {B{true, true, true, true, true},
         "Oberfläche: Wayland, Zwischenablage über wl-copy/wl-paste, Einfügen über wtype, Pille als Ebene."},
        // GNOME: neither data control nor virtual keyboards nor layer surfaces.
        {B{true, true, false, false, false},
         "Oberfläche: Wayland, keine Zwischenablage (der Compositor bietet keine Datenkontrolle), kein Einfügen (der "
         "Compositor bietet keine virtuelle Tastatur), keine Pille (der "
         "Compositor bietet keine Ebenen)."},
        {B{false, false, true, true, true},
         "Oberfläche: Wayland, keine Zwischenablage (wl-clipboard fehlt), kein Einfügen (wtype fehlt), Pille als "
         "Ebene."},
    };
    for (const Fall& f : faelle) EXPECT_EQ(wayland::beschreibung_aus(f.befund), f.zeile);
}

}  // namespace
}  // namespace orvane
