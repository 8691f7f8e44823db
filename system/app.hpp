#pragma once
// Self-installation: the program folder assembled and installed as the user's app.
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace orvane {

// The assembly stopped; what() carries its message (possibly empty).
struct AppFehler : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The installed program folder, ~/.local/opt/Orvane.
const std::filesystem::path& APP();

// Assembles and installs the app at `ziel` (default APP()) and answers the installed path.
// Throws AppFehler when the assembly stops; an installed app is then left as it was.
std::filesystem::path app_bauen(const std::optional<std::filesystem::path>& ziel = std::nullopt);

// Mode --app: assemble, install, print the three lines.
void app_befehl();

}  // namespace orvane
