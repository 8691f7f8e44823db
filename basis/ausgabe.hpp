#pragma once
// Console output: plain German lines on standard output, one whole line per call so that lines
// of several threads never mix.
#include <cstdio>
#include <string>
#include <string_view>

namespace orvane {

void zeile(std::string_view text);

// printf-style formatting with the C locale's decimal point.
std::string format(const char* muster, ...) __attribute__((format(printf, 1, 2)));

// The way a one-shot mode ends itself: the message on standard error, exit status 1.
[[noreturn]] void beenden_mit(std::string_view meldung);

}  // namespace orvane
