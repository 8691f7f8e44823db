#pragma once
// A later start's way to the running instance's settings: its window to the front, else its page
// in the browser. The access token goes only to a server that is this data folder's instance.
#include <string>

namespace orvane {

// How the settings came up for the user.
struct Geholt {
    bool fenster = false;   // the running instance's window stands in front
    bool erreicht = true;   // false: nothing was opened, `grund` says why
    std::string grund;      // without the window: why not (German)
};

// Asks the running instance at `adresse` (a marker's address) to bring its settings window to the
// front (waiting while its window process starts); where it cannot (no window module, no display),
// opens the page in the browser instead, as seite_oeffnen does. Before the token goes anywhere, the
// server on the address's port must be a process of this user whose health answer carries this
// data folder's mark. A port where nothing listens, or whose server is another user's or another
// program's, is no instance: the marker file is removed when it still names `adresse`, and
// nothing is sent or opened. An own server that does not answer in time keeps its marker; the
// reason names what holds it up.
Geholt einstellungen_holen(const std::string& adresse);

// The line that says which it was: "Fenster geholt.", the browser with the reason, or why nothing
// was opened.
std::string geholt_zeile(const Geholt& g);

}  // namespace orvane
