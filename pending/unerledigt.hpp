#pragma once
// Recordings whose text never came back: kept in the pending folder, sent again by --nachreichen.
#include <filesystem>
#include <optional>
#include <vector>

namespace orvane {

// Moves the recording into the pending folder (nine kept plus the new one). Answers its new path,
// or nothing after printing why the move failed.
std::optional<std::filesystem::path> beiseite(const std::filesystem::path& pfad);

// Full paths of the pending recordings, oldest first.
std::vector<std::filesystem::path> offene_aufnahmen();

// The command --nachreichen.
void nachreichen();

}  // namespace orvane
