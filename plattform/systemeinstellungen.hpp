#pragma once
// The desktop's settings pages for what it must grant the program.
#include "plattform/rechte.hpp"

#include <string>
#include <vector>

namespace orvane {

// The command that opens the nearest settings page for `freigabe`, or empty when the desktop has
// none (X11 has no page for listening to the keyboard).
std::vector<std::string> einstellungen_befehl(Freigabe freigabe);

// Opens it and waits; does nothing when there is no page. Throws when the tool cannot be started.
void einstellungen_oeffnen(Freigabe freigabe);

}  // namespace orvane
