// The program on the headless Wayland desktop: it picks the Wayland backend, names it at start-up,
// and a dictation pastes into a native GTK field with the pill shown as a layer surface. The
// trigger key still comes from X11 (the harness's X server stands in for XWayland).
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"
#include "tests/hilfe/wayland.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace orvane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* WAYLAND_ZEILE =
    "Oberfläche: Wayland, Zwischenablage über wl-copy/wl-paste, Einfügen über wtype, Pille als Ebene.";
constexpr const char* X11_ZEILE =
    "Oberfläche: X11, Taste über XInput 2, Zwischenablage über GTK, Einfügen über XTest, Pille als Fenster.";

// The pill's place on the 1280 × 800 output (118 × 30, 16 pixels above the bottom, centred).
std::string pillen_bild() {
    const test::Lauf l = test::ausfuehren(test::unter_wayland({"grim", "-t", "ppm", "-g", "581,754 118x30", "-"}), 20);
    if (l.status != 0) throw std::runtime_error("grim: " + l.fehler);
    return l.aus;
}

struct WaylandDiktat : ::testing::Test {
    test::TempHeim heim;
    test::Testdienst dienst{test::Testdienst::Art::http};

    void SetUp() override {
        test::sitzungsbus();
        test::x_server();
        test::ton_server();
        test::wayland_desktop();
        konfig_speichern(Wert{{"server", dienst.adresse()}, {"server_token", "geheim"}, {"taste", "ctrl"},
                              {"modus", "halten"}, {"toene", false}});
    }
    // The program with the compositor named; the trigger comes as remote commands, as from the
    // compositor's key bindings.
    std::unique_ptr<test::Hintergrundlauf> programm(const std::vector<std::string>& mehr = {}) {
        std::vector<std::string> argv = {"env", "WAYLAND_DISPLAY=" + test::wayland_desktop().anzeige(),
                                         "XDG_RUNTIME_DIR=" + test::wayland_desktop().test_laufzeit().string()};
        argv.insert(argv.end(), mehr.begin(), mehr.end());
        argv.push_back(SPRECHWERK_BIN);
        // From a terminal (script gives it one): the settings window, whose page polls the service,
        // stays closed and leaves the focus and the service's script alone.
        std::string befehl;
        for (const auto& a : argv) befehl += (befehl.empty() ? "" : " ") + a;
        auto p = std::make_unique<test::Hintergrundlauf>(std::vector<std::string>{"script", "-qfec", befehl, "/dev/null"});
        EXPECT_TRUE(p->warte_auf("Bereit.", 30)) << p->aus();
        return p;
    }
    // A remote command as the compositor's key binding would run it.
    int fernbefehl(const std::string& befehl) {
        const std::string laufzeit = test::wayland_desktop().test_laufzeit().string();
        return test::ausfuehren({"env", "XDG_RUNTIME_DIR=" + laufzeit, SPRECHWERK_BIN, befehl}, 20).status;
    }
};

TEST_F(WaylandDiktat, StartzeileNenntDieOberflaeche) {
    EXPECT_NE(programm()->aus().find(WAYLAND_ZEILE), std::string::npos);
    // GDK_BACKEND=x11 keeps X11 on a Wayland session.
    EXPECT_NE(programm({"GDK_BACKEND=x11"})->aus().find(X11_ZEILE), std::string::npos);
}

TEST_F(WaylandDiktat, TextLandetImNativenFeldPilleAlsEbene) {
    test::Hintergrundlauf feld(test::unter_wayland({TEXTFENSTER, "feld"}));
    ASSERT_TRUE(feld.warte_auf("bereit\n", 30)) << feld.aus();
    auto p = programm();
    const std::string vorher = pillen_bild();

    ASSERT_EQ(fernbefehl("--taste-unten"), 0);
    // The pill shows while recording.
    bool gesehen = false;
    for (int i = 0; i < 100 && !gesehen; ++i) {
        gesehen = pillen_bild() != vorher;
        if (!gesehen) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(test::warten_bis(20, test::aufnahme_im_tonserver)) << p->aus();
    test::abspielen(test::sprache_wav("Guten Morgen, das ist ein Diktat.", heim.pfad()));
    ASSERT_EQ(fernbefehl("--taste-oben"), 0);
    EXPECT_TRUE(gesehen) << "the layer surface shows while recording";

    EXPECT_TRUE(feld.warte_auf("text:Hallo Welt.\n", 30)) << feld.aus() << p->aus();
    EXPECT_EQ(dienst.anfragen().size(), 1u);
    // Pasted: the pill is gone again.
    bool weg = false;
    for (int i = 0; i < 200 && !weg; ++i) {
        weg = pillen_bild() == vorher;
        if (!weg) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(weg) << "the layer surface is gone after the paste";
    EXPECT_EQ(p->aus().find("Fehler"), std::string::npos) << p->aus();
}

}  // namespace
}  // namespace orvane
