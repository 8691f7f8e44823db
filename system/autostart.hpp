#pragma once
// Login autostart: an XDG autostart entry that starts the installed program at login.
#include <filesystem>
#include <string>

namespace orvane {

// ~/.config/autostart/com.kestrune.orvane.desktop below the home folder (HOME).
std::filesystem::path AGENT();

// The program that the entry starts: the one in `bin` where that is a system installation (a
// package), else the user's installed program folder's, APP().
std::filesystem::path installiertes_programm(const std::filesystem::path& bin);
// The same for the running program's folder.
std::filesystem::path installiertes_programm();

// The entry's fixed content; it starts the installed program.
std::string autostart_inhalt();

// True when the autostart entry exists.
bool autostart_an();

// Writes (an) or deletes (not an) the entry and answers the new state. Throws std::system_error
// when a file step fails.
bool autostart_setzen(bool an);

}  // namespace orvane
