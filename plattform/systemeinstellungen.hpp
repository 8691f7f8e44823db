#pragma once
// The desktop's settings pages for the privacy anchors the program names
// ("Privacy_Microphone", "Privacy_Accessibility", "Privacy_ListenEvent").
#include <string>
#include <vector>

namespace orvane {

// The command that opens the nearest settings page for `anker`, or empty when the desktop has
// none (X11 has no page for listening to the keyboard).
std::vector<std::string> einstellungen_befehl(const std::string& anker);

// Opens it and waits; does nothing when there is no page. Throws when the tool cannot be started.
void einstellungen_oeffnen(const std::string& anker);

}  // namespace orvane
