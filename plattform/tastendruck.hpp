#pragma once
// The synthetic paste keystroke. Any thread.
#include <functional>

namespace orvane {

// One implementation per backend (XTest on X11, wtype on Wayland), chosen once at start-up.
class Tastendruck {
public:
    virtual ~Tastendruck() = default;

    // Pastes into the window that has the focus: waits a short while for modifiers the user is
    // letting go of, releases those still held, then sends Control+V (Control+Shift+V for a
    // terminal), with a Control (Shift) key the user does not hold. Every key event is followed by a pause of 0.01 s.
    // The program's own keyboard listener does not take these keys for the user's. Afterwards the
    // released modifiers that the user still holds, as the listener counts them, are pressed again;
    // without a running listener none are. Throws std::runtime_error when no keystroke can be sent.
    virtual void senden(bool terminal) = 0;

    // The same keystroke made ready: where it takes a program, that program starts now and waits;
    // the answered call sends the keys (on the same thread) and throws as senden does. Dropped
    // unsent, nothing is sent.
    virtual std::function<void()> bereiten(bool terminal) = 0;

    // At the end of the service, main thread: waits (bounded) for a paste in its key sequence and
    // lets up every key the paste pressed, so that no synthetic key stays down after the process.
    virtual void loslassen() = 0;
};

// The steps of the keystroke chosen at start-up. Without a desktop the keystroke throws
// ("kein X-Bildschirm erreichbar") and tasten_loslassen does nothing.
void einfuege_tastendruck(bool terminal);
std::function<void()> einfuege_tastendruck_bereiten(bool terminal);
void tasten_loslassen();

}  // namespace orvane
