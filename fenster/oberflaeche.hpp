#pragma once
// The control surface: the control server, the status item with its menu, the settings window,
// and the marker file through which a later start (and --oberflaeche) finds this instance.
// Main thread only.
#include <functional>
#include <string>

namespace orvane::oberflaeche {

// Starts the control server, the status item and the marker file, and answers the server's port.
// `beenden` runs on the main thread when the user picks "Beenden" in the status item's menu.
// At the first failure it throws std::exception; what was made before stays in place.
int starten(std::function<void()> beenden);

// Shows the settings window, building it (and loading the page) at the first call only.
void zeigen();

// Shows the window and prints "Fenster geöffnet.", or the line of the failure.
void oeffnen();

// The page address of this instance ("" before the server runs).
std::string adresse();

// Removes the marker file when it still holds this instance's address. Safe at process exit.
void marke_entfernen();

// The surface's part of the program's end: the marker removed, the clipboard handed over to a
// clipboard manager. Main thread.
void abschliessen();

}  // namespace orvane::oberflaeche

namespace orvane {

// The start-up's step for the control surface: starts it (once per process), prints its port and,
// without a terminal, opens the window 0.6 s after the main loop begins. `beenden` is the status
// item's "Beenden" (main thread). A failure prints one line; dictation goes on without it.
void oberflaeche_anschliessen(std::function<void()> beenden);

enum class Ersteinrichtung { zugang_da, beendet, ohne_oberflaeche };

// First start without service access, without a terminal and with a display: the control
// surface alone, window open, no keyboard listener, running the main loop until the page saves a
// record with the service access (zugang_da) or `beenden` ends the loop first (beendet; the
// caller ends the program). ohne_oberflaeche when the control surface cannot start.
Ersteinrichtung zugang_abwarten(std::function<void()> beenden);

}  // namespace orvane
