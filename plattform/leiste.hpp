#pragma once
// The status item in the desktop's panel (a StatusNotifierItem) with its menu. Main thread only.
#include <filesystem>
#include <functional>
#include <memory>

namespace orvane {

// The tray icon's file among the program's data files.
inline constexpr const char* LEISTEN_SYMBOL = "wellenform.svg";

// What the two menu entries do.
struct Leistenmenue {
    std::function<void()> fenster_zeigen;  // "Fenster öffnen"
    std::function<void()> beenden;         // "Beenden" (Control+Q)
};

class Leiste {
public:
    virtual ~Leiste() = default;
    // True when the icon is shown; false when the label "◉" stands in for it.
    virtual bool mit_bild() const = 0;
};

// Shows the item with the menu "Fenster öffnen", separator, "Beenden". `bild` is the icon file
// (SVG); when it is missing the item shows "◉" instead. A panel without a host for such items is no
// failure: the item waits for one. Throws std::runtime_error when no item can be made (no display).
std::unique_ptr<Leiste> leiste_anlegen(const std::filesystem::path& bild, Leistenmenue menue);

// True when the session has a panel that shows such items (a StatusNotifierWatcher on the session
// bus or an XEmbed tray), so that pointing the user to the item makes sense.
bool leistenwirt_da();

}  // namespace orvane
