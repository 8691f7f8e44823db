#pragma once
// The barrier at the program module's entry: an exception must not cross into the executable that
// loaded the module, which was built apart from it and knows none of its types.
#include <functional>

namespace orvane {

// Runs `lauf` and answers its status; an exception that leaves it becomes the line "Fehler: …" on
// standard error and status 1.
int abgeschirmt(const std::function<int()>& lauf) noexcept;

}  // namespace orvane
