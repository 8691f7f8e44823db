#pragma once
// Private to plattform/: the native Wayland side of the desktop layer. The clipboard and the paste
// keystroke go through the programs made for them (wl-copy/wl-paste and wtype, run as child
// processes); the pill is a layer surface.
#include "plattform/anschluss.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace orvane::wayland {

// Whether the Wayland backend is the one to use: WAYLAND_DISPLAY names a compositor that accepts a
// connection, and GDK_BACKEND does not ask for X11 first. `umgebung` reads one variable.
bool gewaehlt(const std::function<const char*(const char*)>& umgebung);

// Puts every Wayland way into the table: clipboard, paste keystroke, pill, no window class (X11's
// focus would name an XWayland window at best), and the start-up line.
void anschliessen(Plattformwege& wege);

// The start-up line of the X11 backend.
std::string x11_beschreibung();

// The names of the globals the compositor offers (WAYLAND_DISPLAY), or nothing without a connection.
std::optional<std::set<std::string>> angebote();

// What the start-up line reports.
struct Befund {
    bool wl_clipboard = false;        // wl-copy and wl-paste found
    bool wtype = false;               // wtype found
    bool datenkontrolle = false;      // the compositor offers clipboard data control
    bool virtuelle_tastatur = false;  // the compositor offers virtual keyboards
    bool ebenen = false;              // the compositor offers layer surfaces
};
std::string beschreibung_aus(const Befund& befund);

// Puts the Wayland clipboard and paste keystroke into the table (zwischenablage and
// tastendruck); the other members stay as they are.
void einfuegen_anschliessen(Plattformwege& wege);

// Whether a program is found in PATH (the tools above are optional packages).
bool programm_da(const std::string& name);

// Whether the compositor that GTK is connected to offers layer surfaces. Main thread, GTK started.
bool ebenen_da();

// The pill as a layer surface on the overlay layer, anchored to the bottom centre; never takes
// the keyboard, lets every click through. Without layer surfaces (or without a Wayland display)
// it answers a window that shows nothing. Main thread only.
std::unique_ptr<Pillenfenster> pillenfenster_oeffnen(double breite, double hoehe, double abstand_unten,
                                                     PillenMaler maler);

}  // namespace orvane::wayland
