#pragma once
// Private to the remote commands: the socket pieces that the sending end (dictation/fernleitung.cpp,
// also built into the small program executable) and the receiving end (dictation/fernbefehl.cpp)
// share. Nothing here needs more than the C library.
#include "basis/c_griff.hpp"

#include <sys/un.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::fernleitung {

// Longer than every command word: a line that has not ended by then is not a command.
constexpr std::size_t ZEILE_MAX = 64;
// The instance answers "ok", or "nein " and the German reason why it did nothing, on one line.
constexpr std::string_view NEIN = "nein ";
constexpr std::size_t ANTWORT_MAX = 1024;

std::string anfuehren(const std::filesystem::path& p);
// Throws FernFehler when the path does not fit into a socket address.
sockaddr_un adresse_zu(const std::filesystem::path& pfad);
// A new stream socket; throws FernFehler.
Fd steckdose();
// Connects to `pfad`; answers the errno of a failed connect (0 on success, `fd` then connected).
int verbinden(const Fd& fd, const std::filesystem::path& pfad);
// Reads up to a line end, at most `grenze` bytes, waiting at most `ms` overall. Answers the line
// without its end, or nothing when it did not end in time or within the limit.
std::optional<std::string> zeile_empfangen(int fd, std::size_t grenze, int ms);
void senden_alles(int fd, std::string_view text);

}  // namespace orvane::fernleitung
