#pragma once
// Opening the program's own files: a FIFO or device put in a file's place never blocks the
// program, and anything but a regular file is refused. Also the exclusive locks that keep
// several processes from working on the same file at once.
#include "basis/c_griff.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace orvane {

// Refusal of a path that is not a regular file (a FIFO, a device, a folder, a socket).
struct KeineDatei : std::runtime_error {
    explicit KeineDatei(const std::filesystem::path& pfad);
};

// Opens `pfad` with `flags` (O_NONBLOCK and O_CLOEXEC are added). Throws std::system_error when
// the open fails (ENOENT included) and KeineDatei when the path is no regular file (with
// O_NOFOLLOW in `flags`, also when it is a symbolic link).
// A file it creates is the user's alone (0600): settings, ledger, log and recordings are private.
Fd datei_oeffnen(const std::filesystem::path& pfad, int flags, unsigned modus = 0600);

// Reads the rest of an open file whole. Throws std::system_error.
std::string datei_rest(const Fd& fd, const std::filesystem::path& pfad);

// Waits for an exclusive flock on `fd` (all open files of all processes take turns).
void sperren(const Fd& fd, const std::filesystem::path& pfad);
// The same without waiting: false when another open file holds the lock.
bool sperren_versuchen(const Fd& fd, const std::filesystem::path& pfad);

// Writes all of `text` to `fd`; throws std::system_error naming `pfad`.
void voll_schreiben(int fd, const std::string& text, const std::filesystem::path& pfad);

// Replaces the file's content with `text`; the file is the user's alone (0600) and is never
// reached through a link. Throws std::system_error, KeineDatei for anything but a regular file.
void privat_schreiben(const std::filesystem::path& pfad, const std::string& text);

}  // namespace orvane
