#pragma once
// The fatal notice.
#include <optional>
#include <string>

namespace orvane {

// Ends the process with status 1: in a terminal with the title and text on standard error, else
// after a modal alert. `einstellungen` names the settings page to offer, if any.
[[noreturn]] void abbruch(const std::string& titel, const std::string& text,
                          const std::optional<std::string>& einstellungen = std::nullopt);

}  // namespace orvane
