#pragma once
// The process log of the installed app, and the fatal notice.
#include <filesystem>
#include <optional>
#include <string>

namespace orvane {

constexpr std::uintmax_t PROTOKOLL_GRENZE = 200000;

// ~/.local/state/Orvane/Orvane.log
std::filesystem::path protokoll_pfad();

// Sends both output streams into the process log for the rest of the process.
void protokoll_umleiten();

// Whether the program runs from the installed program folder (it carries the app mark).
bool als_app();
constexpr const char* APP_MARKE = "orvane.app";

// The start of every process of the program: the data folder, the installed app's output into the
// log, and for a one-shot mode (`einmalig`) failed writes as errors rather than signals.
void prozess_vorbereiten(bool einmalig);

// Ends the process with status 1: in a terminal with the title and text on standard error, else
// after a modal alert. `einstellungen` names the settings page to offer, if any.
[[noreturn]] void abbruch(const std::string& titel, const std::string& text,
                          const std::optional<std::string>& einstellungen = std::nullopt);

}  // namespace orvane
