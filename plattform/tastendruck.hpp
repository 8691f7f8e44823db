#pragma once
// The synthetic paste keystroke. Any thread.
#include <functional>

namespace orvane {

// Pastes into the window that has the focus: releases the modifiers still held, then sends
// Control+V (Control+Shift+V for a terminal). Every key event is followed by a pause of 0.01 s.
// The program's own keyboard listener does not take these keys for the user's.
// Afterwards the released modifiers that the user still holds, as the listener counts them, are
// pressed again; without a running listener none are. Throws std::runtime_error when no keystroke can be sent (no X display, no XTest).
void einfuege_tastendruck(bool terminal);

// The same keystroke made ready: where it takes a program, that program starts now and waits; the
// answered call sends the keys (on the same thread) and throws as einfuege_tastendruck does.
// Dropped unsent, nothing is sent.
std::function<void()> einfuege_tastendruck_bereiten(bool terminal);

}  // namespace orvane
