#pragma once
// Login autostart: an XDG autostart entry that starts the installed program at login.
#include <filesystem>
#include <string>

namespace orvane {

// ~/.config/autostart/com.kestrune.orvane.desktop below the home folder (HOME).
std::filesystem::path AGENT();

// The entry's fixed content; it starts the installed program.
std::string autostart_inhalt();

// True when the autostart entry exists.
bool autostart_an();

// Writes (an) or deletes (not an) the entry and answers the new state. Throws std::system_error
// when a file step fails.
bool autostart_setzen(bool an);

}  // namespace orvane
