#include "plattform/tastendruck.hpp"
#include "plattform/desktop.hpp"

#include "basis/c_griff.hpp"
#include "plattform/eigentasten.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvane {
namespace {

using Anzeige = CGriff<Display, XCloseDisplay>;
constexpr auto PAUSE = std::chrono::milliseconds(10);
// How long the paste waits for the listener to have seen its own events.
constexpr auto NACHZAEHLEN = std::chrono::milliseconds(250);
// How long the paste waits for modifiers that the user is letting go of.
constexpr auto LOSLASSEN_ABWARTEN = std::chrono::milliseconds(400);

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
// The lock keeps two workers apart, and the end of the process waits on it for a paste under way.
std::timed_mutex riegel;
Display* verbindung = nullptr;

// The keys the program has pressed and not let up yet, and whether the process is ending. A lock
// of their own: the paste holds `riegel` for its whole sequence. The X server keeps a synthetic key
// down after its sender has gone, so no key may go down once the process ends.
std::mutex stand_riegel;
std::vector<KeyCode> gedrueckt;
bool endet = false;

// Notes the event about to be sent; false for a press once the process ends.
bool vormerken(KeyCode taste, bool unten) {
    std::lock_guard lock(stand_riegel);
    if (!unten) {
        std::erase(gedrueckt, taste);
        return true;
    }
    if (endet) return false;
    gedrueckt.push_back(taste);
    return true;
}

bool endet_jetzt() {
    std::lock_guard lock(stand_riegel);
    return endet;
}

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

// Sends one key event, announced first (where a listener runs) so that the listener knows it for the
// program's own, and waits 0.01 s once the server has taken it: applications read the keys in their
// own time.
void senden(Display* d, KeyCode taste, bool unten) {
    if (!vormerken(taste, unten)) return;
    if (nutzer_tasten().unten()) eigene_tasten().ankuendigen(taste, unten);
    XTestFakeKeyEvent(d, taste, unten ? True : False, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(PAUSE);
}

// The modifiers down now; a modifier still held by the user would change the paste (Alt turns it
// into Control+Alt+V).
std::vector<KeyCode> gehaltene_modifikatoren(Display* d) {
    char tasten[32];
    XQueryKeymap(d, tasten);
    std::vector<KeyCode> gehalten;
    for (int k = 8; k < 256; ++k)
        if ((tasten[k / 8] & (1 << (k % 8))) && ist_modifikator(XkbKeycodeToKeysym(d, static_cast<KeyCode>(k), 0, 0)))
            gehalten.push_back(static_cast<KeyCode>(k));
    return gehalten;
}

// The modifiers down once the user's have come up, or after LOSLASSEN_ABWARTEN: the trigger key
// whose press ended a recording is often still held when a fast service's text arrives, and let go
// in the middle of the paste it would leave a plain "v".
std::vector<KeyCode> loslassen_abwarten(Display* d, const std::vector<KeyCode>& anfangs) {
    const auto ende = std::chrono::steady_clock::now() + LOSLASSEN_ABWARTEN;
    std::vector<KeyCode> gehalten = anfangs;
    while (!gehalten.empty() && std::chrono::steady_clock::now() < ende && !endet_jetzt()) {
        std::this_thread::sleep_for(PAUSE);
        gehalten = gehaltene_modifikatoren(d);
    }
    return gehalten;
}

// A key of the kind that the user did not hold when the paste began: the server lets a key up when
// any keyboard (or the same synthetic device) lets it up, so a Control_L of the user's let go late
// would take the paste's own Control_L with it.
KeyCode freie_taste(Display* d, KeySym links, KeySym rechts, const std::vector<KeyCode>& gehalten) {
    const KeyCode l = code_von(d, links);
    if (std::find(gehalten.begin(), gehalten.end(), l) == gehalten.end()) return l;
    const KeyCode r = XKeysymToKeycode(d, rechts);
    return r != 0 ? r : l;
}

// Of the modifiers released for the paste, those the user still holds according to the listener,
// once it has seen the paste's own events (so its count of the user's keys is current). Nothing
// without a listener: a key left down that is up on the keyboard is worse than one to press again.
std::vector<KeyCode> noch_gehalten(const std::vector<KeyCode>& losgelassen) {
    if (losgelassen.empty() || !nutzer_tasten().unten() || endet_jetzt()) return {};
    eigene_tasten().abwarten(NACHZAEHLEN);
    const std::optional<std::vector<unsigned>> nutzer = nutzer_tasten().unten();
    if (!nutzer) return {};
    std::vector<KeyCode> wieder;
    for (KeyCode k : losgelassen)
        if (std::find(nutzer->begin(), nutzer->end(), k) != nutzer->end()) wieder.push_back(k);
    return wieder;
}

}  // namespace

void desktop::tastendruck_vorwaermen() {
    std::lock_guard lock(riegel);
    try {
        Display* d = anzeige();
        // The key codes and the keyboard description that the paste reads.
        XkbKeycodeToKeysym(d, code_von(d, XK_v), 0, 0);
        code_von(d, XK_Control_L);
        code_von(d, XK_Shift_L);
    } catch (const std::exception&) {
        // no display or no XTest: the paste says so when it comes
    }
}

void desktop::einfuege_tastendruck(bool terminal) {
    std::lock_guard lock(riegel);
    Display* d = anzeige();
    const KeyCode v = code_von(d, XK_v);
    const std::vector<KeyCode> anfangs = gehaltene_modifikatoren(d);
    const std::vector<KeyCode> gehalten = loslassen_abwarten(d, anfangs);
    std::vector<KeyCode> vermeiden = anfangs;
    vermeiden.insert(vermeiden.end(), gehalten.begin(), gehalten.end());
    std::vector<KeyCode> mods = {freie_taste(d, XK_Control_L, XK_Control_R, vermeiden)};
    if (terminal) mods.push_back(freie_taste(d, XK_Shift_L, XK_Shift_R, vermeiden));

    for (KeyCode k : gehalten) senden(d, k, false);
    for (KeyCode m : mods) senden(d, m, true);
    senden(d, v, true);
    senden(d, v, false);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) senden(d, *it, false);
    // Give back what the user still holds, so that Shift held through the paste still types capitals.
    const std::vector<KeyCode> wieder = noch_gehalten(gehalten);
    for (KeyCode k : wieder) senden(d, k, true);
    // A key let go of just before that press reached the server would stay down: let it up again.
    const std::vector<KeyCode> noch = noch_gehalten(wieder);
    for (KeyCode k : wieder)
        if (std::find(noch.begin(), noch.end(), k) == noch.end()) senden(d, k, false);
}

void desktop::tasten_loslassen() {
    {
        std::lock_guard lock(stand_riegel);
        endet = true;
    }
    // A paste under way lets its keys up itself within some 50 ms; its lock, once held, also
    // makes its connection free to use here.
    std::unique_lock fertig(riegel, std::chrono::seconds(1));
    std::vector<KeyCode> offen;
    {
        std::lock_guard lock(stand_riegel);
        offen.swap(gedrueckt);
    }
    if (offen.empty()) return;
    // A paste stuck past the limit still uses its connection: the keys go up through one of their own.
    Anzeige eigene(fertig.owns_lock() ? nullptr : XOpenDisplay(nullptr));
    Display* d = fertig.owns_lock() ? verbindung : eigene.get();
    if (!d) return;
    for (KeyCode k : offen) XTestFakeKeyEvent(d, k, False, CurrentTime);
    XSync(d, False);
}

namespace {

// XTest on the program's own connection; nothing to start ahead.
class XTastendruck final : public Tastendruck {
public:
    void senden(bool terminal) override { desktop::einfuege_tastendruck(terminal); }
    std::function<void()> bereiten(bool terminal) override {
        return [terminal] { desktop::einfuege_tastendruck(terminal); };
    }
    void loslassen() override { desktop::tasten_loslassen(); }
};

}  // namespace

std::shared_ptr<Tastendruck> desktop::tastendruck_anlegen() { return std::make_shared<XTastendruck>(); }

}  // namespace orvane
