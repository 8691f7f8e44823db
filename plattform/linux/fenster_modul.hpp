#pragma once
// Private to plattform/: the settings window's web view lives in a module of its own
// (orvane_fenster.so beside the program), loaded only by the window's process, so that the web
// engine's libraries never enter the running program.

namespace orvane {

// The window as the module builds it.
class Webfenster {
public:
    virtual ~Webfenster() = default;
    // Shows the window and brings it to the front with the keyboard focus.
    virtual void vorholen() = 0;
};

}  // namespace orvane

// The module's one entry: a window built for `adresse`, owned by the caller, or nullptr when none
// can be made. `geschlossen(daten)` runs on the main thread when the user closes the window (which
// stays until the caller drops it). GTK must be open on the main thread before the call.
extern "C" orvane::Webfenster* orvane_webfenster_bauen(const char* adresse, void (*geschlossen)(void*), void* daten);
