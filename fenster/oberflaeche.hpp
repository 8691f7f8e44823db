#pragma once
// The control surface: the control server, the status item with its menu, the settings window,
// and the marker file through which a later start (and --oberflaeche) finds this instance.
// Main thread only.
#include <string>

namespace orvane::oberflaeche {

// Starts the control server, the status item and the marker file, and answers the server's port.
// At the first failure it throws std::exception; what was made before stays in place.
int starten();

// Shows the settings window, building it (and loading the page) at the first call only.
void zeigen();

// Shows the window and prints "Fenster geöffnet.", or the line of the failure.
void oeffnen();

// The page address of this instance ("" before the server runs).
std::string adresse();

// Removes the marker file when it still holds this instance's address. Safe at process exit.
void marke_entfernen();

// Ends the program: the dictation service's last step (deliveries under way finish, recordings
// still at the service kept for --nachreichen, no paste key left down), the marker removed, the
// clipboard handed over, exit status 0.
[[noreturn]] void programm_beenden();

}  // namespace orvane::oberflaeche

namespace orvane {

// The start-up's step for the control surface: starts it (once per process), prints its port and,
// without a terminal, opens the window 0.6 s after the main loop begins. SIGINT and SIGTERM end
// the program cleanly from here on. A failure prints one line; dictation goes on without it.
void oberflaeche_anschliessen();

// First start without service access, without a terminal and with a display: the control
// surface alone, window open, no keyboard listener, until the page saves a record with the
// service access; then the dictation service starts in this process. Answers false (nothing
// running) when the control surface cannot start; otherwise it returns only as lauschen() does.
bool ersteinrichtung();

}  // namespace orvane
