#pragma once
// Recordings whose text never came back: kept in the pending folder, sent again by --nachreichen.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// Moves the recording with its side files into the pending folder (nine recordings kept plus the
// new one; side files go with theirs and are not counted). Answers its new path, or nothing after
// printing why the move failed.
std::optional<std::filesystem::path> beiseite(const std::filesystem::path& pfad);

// Keeps a text that came back beside its recording ("sprechwerk-N.txt" beside "sprechwerk-N.m4a",
// 0600, written whole or not at all). Answers whether it is kept.
bool text_behalten(const std::filesystem::path& aufnahme, const std::string& text);
// The text kept beside the recording, if there is one. Throws when it is there but unreadable.
std::optional<std::string> behaltener_text(const std::filesystem::path& aufnahme);
// Deletes the recording and its side files. Throws std::filesystem::filesystem_error.
void aufnahme_loeschen(const std::filesystem::path& aufnahme);

// Full paths of the pending recordings, oldest first.
std::vector<std::filesystem::path> offene_aufnahmen();

// The command --nachreichen.
void nachreichen();

}  // namespace orvane
