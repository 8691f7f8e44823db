#pragma once
// Self-installation: the program folder assembled and installed as the user's app.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <stdexcept>

namespace orvane {

// The assembly stopped; what() carries its message (possibly empty).
struct AppFehler : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The installed program folder, ~/.local/opt/Orvane.
std::filesystem::path APP();

// The desktop entries' id, also the icon's name.
inline constexpr const char* APP_ID = "com.kestrune.orvane";
// The microphone usage text, the desktop entry's Comment.
inline constexpr const char* MIKROFON_TEXT =
    "Orvane nimmt auf, solange du die Taste hältst, und wandelt das Gesprochene in Text.";

// ~/.local/share/applications/com.kestrune.orvane.desktop
std::filesystem::path APP_EINTRAG();
// ~/.local/share/icons/hicolor/scalable/apps/com.kestrune.orvane.svg
std::filesystem::path APP_SYMBOL();

// A program path as the Exec key of a desktop entry writes it (quoted where needed).
std::string exec_wert(const std::filesystem::path& programm);

// The last `n` characters (UTF-8 code points) of `text`.
std::string letzte_zeichen(const std::string& text, std::size_t n);

// Assembles and installs the app at `ziel` (default APP()) and answers the installed path; a system
// installation assembles nothing and answers its own program. The folder is assembled in a fresh
// folder of the user's alone beside the target, checked byte for byte against the program's own
// files, and then takes the target's place in one rename. Throws AppFehler when the assembly stops;
// an installed app is then left as it was.
std::filesystem::path app_bauen(const std::optional<std::filesystem::path>& ziel = std::nullopt);

// Mode --app: assemble, install, print the three lines.
void app_befehl();

}  // namespace orvane
