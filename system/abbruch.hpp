#pragma once
// The fatal notice.
#include "plattform/rechte.hpp"

#include <optional>
#include <string>

namespace orvane {

// Ends the process with status 1: in a terminal with the title and text on standard error, else
// after a modal alert. `freigabe`: what is missing, whose settings page the alert offers.
[[noreturn]] void abbruch(const std::string& titel, const std::string& text,
                          std::optional<Freigabe> freigabe = std::nullopt);

}  // namespace orvane
