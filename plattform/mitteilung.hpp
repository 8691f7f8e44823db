#pragma once
// Desktop notifications (org.freedesktop.Notifications on the session bus).
#include <string>

namespace orvane {

// Shows a notification with `titel` and `text` (plain text: markup characters are escaped). False
// when no notification server takes it (none runs, no session bus). Any thread.
bool mitteilung_zeigen(const std::string& titel, const std::string& text);

}  // namespace orvane
