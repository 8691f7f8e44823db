#include "basis/c_griff.hpp"
#include "basis/konfig.hpp"
#include "dictation/tasten.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/tastendruck.hpp"
#include "tests/hilfe/steuerprobe.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvane {
namespace {
using namespace std::chrono_literals;

using test::Steuerprobe;

bool warten_auf(const std::function<bool()>& bedingung, std::chrono::milliseconds grenze = 5s) {
    const auto ende = std::chrono::steady_clock::now() + grenze;
    while (!bedingung() && std::chrono::steady_clock::now() < ende) hauptschleife_pumpen(10ms);
    return bedingung();
}

void xdotool(const std::vector<std::string>& argumente) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), argumente.begin(), argumente.end());
    ASSERT_EQ(test::ausfuehren(argv, 10).status, 0);
}

struct Hoerprobe {
    Steuerprobe steuerung;
    Hoerzustand zustand;
    std::unique_ptr<Mithoerer> tap;
    explicit Hoerprobe(const char* taste) : zustand(taste_zu(taste), steuerung) {
        test::x_server();
        tap = tap_anlegen(zustand);
        zustand.tap = tap.get();
        tap->einschalten();
    }
    // Waits until the control has seen `n` calls.
    std::vector<std::string> rufe(size_t n) {
        warten_auf([&] { return steuerung.rufe.size() >= n; });
        return steuerung.rufe;
    }
};

TEST(Mithoerer, HaltenUndLoslassenDerTasteStartetUndStoppt) {
    BEDIENUNG.umschalten = false;
    Hoerprobe h("ctrl");
    xdotool({"keydown", "ctrl"});
    EXPECT_EQ(h.rufe(1), std::vector<std::string>{"start"});
    xdotool({"keyup", "ctrl"});
    EXPECT_EQ(h.rufe(2), (std::vector<std::string>{"start", "stop"}));
    EXPECT_FALSE(h.zustand.gehalten);
}

TEST(Mithoerer, LeertasteUndEscapeSteuernDieLaufendeAufnahme) {
    BEDIENUNG.umschalten = true;
    Hoerprobe h("shift");
    xdotool({"key", "space"});
    xdotool({"key", "Escape"});
    hauptschleife_pumpen(300ms);
    EXPECT_TRUE(h.steuerung.rufe.empty()) << "without a recording Space and Escape do nothing";
    xdotool({"key", "shift"});
    ASSERT_EQ(h.rufe(1), std::vector<std::string>{"start"});
    hauptschleife_pumpen(1100ms);  // Space pauses once the first second is over
    xdotool({"key", "space"});
    xdotool({"key", "space"});
    xdotool({"key", "Escape"});
    EXPECT_EQ(h.rufe(4), (std::vector<std::string>{"start", "pause_um", "pause_um", "abbrechen"}));
    BEDIENUNG.umschalten = false;
}

// Control+Shift+T held a little longer is a shortcut, not a dictation; Control alone is one.
TEST(Mithoerer, KuerzelMitDerTasteWirdVerworfen) {
    BEDIENUNG.umschalten = false;
    Hoerprobe h("ctrl_r");
    xdotool({"keydown", "Control_R"});
    ASSERT_EQ(h.rufe(1), std::vector<std::string>{"start"});
    xdotool({"keydown", "shift"});
    xdotool({"key", "t"});
    hauptschleife_pumpen(500ms);
    xdotool({"keyup", "shift"});
    xdotool({"keyup", "Control_R"});
    EXPECT_EQ(h.rufe(3), (std::vector<std::string>{"start", "verwerfen", "stop"}));
    xdotool({"keydown", "Control_R"});
    ASSERT_EQ(h.rufe(4).back(), "start");
    hauptschleife_pumpen(1200ms);
    xdotool({"keyup", "Control_R"});
    EXPECT_EQ(h.rufe(5), (std::vector<std::string>{"start", "verwerfen", "stop", "start", "stop"}));
    // The left Control key is not the right one.
    xdotool({"key", "Control_L"});
    hauptschleife_pumpen(300ms);
    EXPECT_EQ(h.steuerung.rufe.size(), 5u);
}

// A plain key as the trigger: its press starts, its release ends; a press of the key while it is
// down (as the keyboard's auto-repeat sends it) starts nothing new.
TEST(Mithoerer, EinzeltasteStartetUndEndetWiederholungZaehltNicht) {
    BEDIENUNG.umschalten = true;
    Hoerprobe h("F8");
    xdotool({"keydown", "F8"});
    ASSERT_EQ(h.rufe(1), std::vector<std::string>{"start"});
    xdotool({"keydown", "F8"});
    xdotool({"keydown", "F8"});
    xdotool({"keyup", "F8"});
    hauptschleife_pumpen(300ms);
    EXPECT_EQ(h.steuerung.rufe, std::vector<std::string>{"start"}) << "toggle mode: the recording runs on";
    xdotool({"key", "F8"});
    EXPECT_EQ(h.rufe(2), (std::vector<std::string>{"start", "stop"}));
    BEDIENUNG.umschalten = false;
    xdotool({"keydown", "F8"});
    xdotool({"keyup", "F8"});
    EXPECT_EQ(h.rufe(4), (std::vector<std::string>{"start", "stop", "start", "stop"}));
}

TEST(Mithoerer, EigenesEinfuegenStartetNieEineAufnahme) {
    BEDIENUNG.umschalten = false;
    Hoerprobe h("ctrl");
    einfuege_tastendruck(false);
    einfuege_tastendruck(true);
    hauptschleife_pumpen(800ms);
    EXPECT_TRUE(h.steuerung.rufe.empty());
    EXPECT_FALSE(h.zustand.gehalten);
    // The same device a moment later is the user's again.
    xdotool({"keydown", "ctrl"});
    xdotool({"keyup", "ctrl"});
    EXPECT_EQ(h.rufe(2), (std::vector<std::string>{"start", "stop"}));
}

TEST(Mithoerer, FremdeSynthetischeTastenGleichNachDemEinfuegenZaehlen) {
    BEDIENUNG.umschalten = false;
    Hoerprobe h("ctrl");
    einfuege_tastendruck(false);
    // An on-screen keyboard or xdotool uses the same synthetic device, right after the paste.
    xdotool({"keydown", "ctrl"});
    xdotool({"keyup", "ctrl"});
    EXPECT_EQ(h.rufe(2), (std::vector<std::string>{"start", "stop"}));
    einfuege_tastendruck(true);
    xdotool({"key", "ctrl"});
    EXPECT_EQ(h.rufe(4), (std::vector<std::string>{"start", "stop", "start", "stop"}));
}

// Another client holding the whole keyboard, as a window switcher, a menu or a screen locker does.
class Tastaturgriff {
public:
    Tastaturgriff() : anzeige_(XOpenDisplay(nullptr)) {
        if (!anzeige_) throw std::runtime_error("kein X-Bildschirm");
        Display* d = anzeige_.get();
        gegriffen_ = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
                     GrabSuccess;
        XSync(d, False);
    }
    ~Tastaturgriff() {
        XUngrabKeyboard(anzeige_.get(), CurrentTime);
        XSync(anzeige_.get(), False);
    }
    bool gegriffen() const { return gegriffen_; }

private:
    CGriff<Display, XCloseDisplay> anzeige_;
    bool gegriffen_ = false;
};

TEST(Mithoerer, LoslassenWaehrendEinAndererDieTastaturHaelt) {
    BEDIENUNG.umschalten = false;
    Hoerprobe h("ctrl");
    xdotool({"keydown", "ctrl"});
    ASSERT_EQ(h.rufe(1), std::vector<std::string>{"start"});
    Tastaturgriff griff;
    ASSERT_TRUE(griff.gegriffen());
    xdotool({"keyup", "ctrl"});
    EXPECT_EQ(h.rufe(2), (std::vector<std::string>{"start", "stop"}));
    // Pressed and released again while the grab lasts.
    xdotool({"key", "ctrl"});
    EXPECT_EQ(h.rufe(4), (std::vector<std::string>{"start", "stop", "start", "stop"}));
}

// Raw key events as any other X client sees them, with the server's time stamps.
class Rohmitschnitt {
public:
    struct Roh {
        unsigned taste;
        bool unten;
        Time zeit;
    };
    Rohmitschnitt() : anzeige_(XOpenDisplay(nullptr)) {
        if (!anzeige_) throw std::runtime_error("kein X-Bildschirm");
        Display* d = anzeige_.get();
        int ereignis = 0, fehler = 0, haupt = 2, neben = 2;
        if (!XQueryExtension(d, "XInputExtension", &opcode_, &ereignis, &fehler) ||
            XIQueryVersion(d, &haupt, &neben) != Success)
            throw std::runtime_error("kein XInput 2");
        unsigned char maske[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(maske, XI_RawKeyPress);
        XISetMask(maske, XI_RawKeyRelease);
        XIEventMask auswahl{XIAllMasterDevices, static_cast<int>(sizeof maske), maske};
        XISelectEvents(d, DefaultRootWindow(d), &auswahl, 1);
        XSync(d, False);
    }
    // Everything that arrived so far.
    std::vector<Roh> abholen() {
        Display* d = anzeige_.get();
        XSync(d, False);
        std::vector<Roh> alle;
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode_ || !XGetEventData(d, &e.xcookie))
                continue;
            const auto* roh = static_cast<const XIRawEvent*>(e.xcookie.data);
            alle.push_back({static_cast<unsigned>(roh->detail), e.xcookie.evtype == XI_RawKeyPress, roh->time});
            XFreeEventData(d, &e.xcookie);
        }
        return alle;
    }

private:
    CGriff<Display, XCloseDisplay> anzeige_;
    int opcode_ = 0;
};

TEST(Einfuegetasten, JedemTastenereignisFolgtEinePause) {
    test::x_server();
    Rohmitschnitt mitschnitt;
    einfuege_tastendruck(true);
    const std::vector<Rohmitschnitt::Roh> gesehen = mitschnitt.abholen();
    // Control, Shift and V down, then up in reverse order.
    ASSERT_EQ(gesehen.size(), 6u);
    for (size_t i = 0; i < gesehen.size(); ++i) EXPECT_EQ(gesehen[i].unten, i < 3) << i;
    EXPECT_EQ(gesehen[3].taste, gesehen[2].taste);
    EXPECT_EQ(gesehen[5].taste, gesehen[0].taste);
    // The server stamps each event when it takes it; the next one is sent 0.01 s after that.
    for (size_t i = 1; i < gesehen.size(); ++i) EXPECT_GE(gesehen[i].zeit - gesehen[i - 1].zeit, 10u) << i;
}

TEST(Mithoerer, OhneBildschirmNichtAnzulegen) {
    test::x_server();
    const std::string alt = std::getenv("DISPLAY");
    ::unsetenv("DISPLAY");
    Steuerprobe s;
    Hoerzustand z(FN, s);
    EXPECT_THROW(tap_anlegen(z), TastaturFehlt);
    ::setenv("DISPLAY", alt.c_str(), 1);
}

}  // namespace
}  // namespace orvane
