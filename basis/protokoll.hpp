#pragma once
// The process log of the installed app.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace orvane {

constexpr std::uintmax_t PROTOKOLL_GRENZE = 200000;

// ~/.local/state/Orvane/Orvane.log
std::filesystem::path protokoll_pfad();

// Sends both output streams into the process log for the rest of the process. Answers copies of
// the streams the process was started with (close-on-exec), for child processes to keep; nothing
// when the log cannot be opened (then the streams stay where they are).
std::optional<std::pair<int, int>> protokoll_umleiten();

// Whether the program runs from the installed program folder (it carries the app mark).
bool als_app();
constexpr const char* APP_MARKE = "orvane.app";

}  // namespace orvane
