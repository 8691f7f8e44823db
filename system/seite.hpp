#pragma once
// Opening the running instance's control page in the user's browser.
#include <string>

namespace orvane {

// Opens `adresse` (the page address, which carries the access token) in the browser without
// putting the token on any command line, where every local user could read it: the opening tool
// gets a file of the user's own (0600) that forwards to the address. The tool's result goes
// unnoticed, a missing tool included.
void seite_oeffnen(const std::string& adresse);

// How the settings came up for the user.
struct Geholt {
    bool fenster = false;  // the running instance's window stands in front; else the browser was asked
    std::string grund;     // without the window: why not (German)
};

// Asks the running instance at `adresse` to bring its settings window to the front (waiting while
// its window process starts); where it cannot (no window module, no display, an instance that does
// not answer), opens the page in the browser instead, as seite_oeffnen does.
Geholt einstellungen_holen(const std::string& adresse);

// The line that says which it was: "Fenster geholt." or the browser with the reason.
std::string geholt_zeile(const Geholt& g);

}  // namespace orvane
