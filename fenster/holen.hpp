#pragma once
// A later start's way to the running instance's settings: its window to the front, else its page
// in the browser.
#include <string>

namespace orvane {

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
