#pragma once
// Private to plattform/: opens GTK once on the main thread.

namespace orvane {

// gtk_init_check with the C locale kept (number formatting must not follow the user's locale).
// True when a display is there.
bool gtk_starten();

}  // namespace orvane
