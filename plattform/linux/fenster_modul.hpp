#pragma once
// Private to plattform/: the settings window lives in a module of its own (orvane_fenster.so beside
// the program), loaded at its first showing, so that the web engine's libraries stay out of the
// process until a window is wanted.
#include "plattform/fenster.hpp"

// The module's one entry: a window built for `adresse`, owned by the caller, or nullptr when none
// can be made. GTK must be open on the main thread before the call.
extern "C" orvane::Einstellungsfenster* orvane_einstellungsfenster_bauen(const char* adresse);
