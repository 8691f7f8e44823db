#pragma once
// The feedback sounds: short sounds of the program's own for the steps of a dictation.
#include <string>

namespace orvane {

// Plays the sound "Tink", "Pop", "Funk" or "Basso" unless sounds are switched off in the settings,
// through the program's one sound-server connection. Returns at once. Any thread.
void ton(const std::string& name);

}  // namespace orvane
