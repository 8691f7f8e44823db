#pragma once
// Login autostart: an XDG autostart entry that starts the installed program at login.
#include <filesystem>

namespace orvane {

// ~/.config/autostart/com.kestrune.orvane.desktop, the home folder taken once at start.
const std::filesystem::path& AGENT();

// True when the autostart entry exists.
bool autostart_an();

// Writes (an) or deletes (not an) the entry and answers the new state. Throws std::system_error
// when a file step fails.
bool autostart_setzen(bool an);

}  // namespace orvane
