#pragma once
// The settings window: a titled window "Orvane", 940 × 640, centred, whose whole content is a web
// view showing one address. Closing it only hides it. Main thread only.
#include <memory>
#include <string>

namespace orvane {

// The module beside the program that holds the window and its web engine; loaded at the first build.
inline constexpr const char* FENSTER_MODUL = "orvane_fenster.so";

class Einstellungsfenster {
public:
    virtual ~Einstellungsfenster() = default;
    // Shows the window and brings it to the front with the keyboard focus. Never reloads the page.
    virtual void zeigen() = 0;
};

// Builds the window (not yet shown); its web view starts loading `adresse`, once. Throws
// std::runtime_error when no window can be made (no display).
std::unique_ptr<Einstellungsfenster> einstellungsfenster_bauen(const std::string& adresse);

}  // namespace orvane
