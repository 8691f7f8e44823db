#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// Decodes `bytes` as UTF-8, each maximal invalid sequence replaced by U+FFFD, and answers at most
// the first `hoechstens` characters, encoded as UTF-8 again.
std::string utf8_ersetzt(std::string_view bytes, std::size_t hoechstens);

}  // namespace orvane
