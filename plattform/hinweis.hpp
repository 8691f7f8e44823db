#pragma once
// Modal alerts. Main thread only.
#include <cstddef>
#include <string>
#include <vector>

namespace orvane {

// Shows a modal alert in front of all windows, with `knoepfe` in order, and answers the index of
// the chosen button (0 for the first). Closing the alert without a button counts as the last
// button. Throws std::runtime_error when no alert can be shown (no display).
std::size_t hinweis_zeigen(const std::string& titel, const std::string& text, const std::vector<std::string>& knoepfe);

// Opens the graphical toolkit on the display; false when there is none. Safe to call again.
bool oberflaeche_bereit();

}  // namespace orvane
