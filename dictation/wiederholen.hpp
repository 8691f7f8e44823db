#pragma once
// Pasting the newest text of the history again, for a key binding of the desktop
// (sprechwerk --letzten-einfuegen) and the tray menu's "Letzten Text einfügen".
#include <chrono>
#include <string>

namespace orvane {

// Reads the newest history text and, after `warten` (the tray menu must close first, so that the
// focus is back in the field), pastes it on a helper thread as a dictation's text is pasted (the
// clipboard put back as the settings say). Answers "" when the paste is under way, else the German
// reason why there is nothing to paste (then nothing is pasted). Any thread but the main thread's
// own needs the main loop running for the paste.
std::string letzten_einfuegen(std::chrono::milliseconds warten);

}  // namespace orvane
