#include "plattform/tastendruck.hpp"
#include "plattform/desktop.hpp"

#include "plattform/c_griff.hpp"
#include "plattform/eigentasten.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvane {
namespace {

using Anzeige = CGriff<Display, XCloseDisplay>;
constexpr auto PAUSE = std::chrono::milliseconds(10);

bool ist_modifikator(KeySym s) {
    switch (s) {
    case XK_Shift_L: case XK_Shift_R: case XK_Control_L: case XK_Control_R: case XK_Alt_L: case XK_Alt_R:
    case XK_Meta_L: case XK_Meta_R: case XK_Super_L: case XK_Super_R: case XK_Hyper_L: case XK_Hyper_R:
    case XK_ISO_Level3_Shift: case XK_ISO_Level5_Shift: case XK_Mode_switch:
        return true;
    default:
        return false;
    }
}

// One connection for all pastes, opened on first use and kept for the life of the process: closing
// it at exit, after the X server may be gone, would end the process through Xlib's I/O error.
// The lock keeps two workers apart.
std::mutex riegel;
Display* verbindung = nullptr;

Display* anzeige() {
    if (!verbindung) {
        Anzeige neu(XOpenDisplay(nullptr));
        if (!neu) throw std::runtime_error("kein X-Bildschirm erreichbar");
        int e = 0, f = 0, haupt = 0, neben = 0;
        if (!XTestQueryExtension(neu.get(), &e, &f, &haupt, &neben))
            throw std::runtime_error("der X-Bildschirm bietet kein XTest");
        verbindung = neu.release();
    }
    return verbindung;
}

KeyCode code_von(Display* d, KeySym s) {
    KeyCode c = XKeysymToKeycode(d, s);
    if (c == 0) throw std::runtime_error("keine Taste für das Einfügen");
    return c;
}

// Sends one key event, announced first so that the listener knows it for the program's own, and
// waits 0.01 s once the server has taken it: applications read the keys in their own time.
void senden(Display* d, KeyCode taste, bool unten) {
    eigene_tasten().ankuendigen(taste, unten);
    XTestFakeKeyEvent(d, taste, unten ? True : False, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(PAUSE);
}

}  // namespace

void desktop::einfuege_tastendruck(bool terminal) {
    std::lock_guard lock(riegel);
    Display* d = anzeige();
    const KeyCode v = code_von(d, XK_v);
    std::vector<KeyCode> mods = {code_von(d, XK_Control_L)};
    if (terminal) mods.push_back(code_von(d, XK_Shift_L));

    // A modifier still held by the user would change the paste (Alt turns it into Control+Alt+V).
    char tasten[32];
    XQueryKeymap(d, tasten);
    for (int k = 8; k < 256; ++k)
        if ((tasten[k / 8] & (1 << (k % 8))) && ist_modifikator(XkbKeycodeToKeysym(d, static_cast<KeyCode>(k), 0, 0)))
            senden(d, static_cast<KeyCode>(k), false);
    for (KeyCode m : mods) senden(d, m, true);
    senden(d, v, true);
    senden(d, v, false);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) senden(d, *it, false);
}

}  // namespace orvane
