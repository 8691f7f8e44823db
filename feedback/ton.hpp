#pragma once
// The feedback sounds: short sounds of the program's own for the steps of a dictation.
#include <string>

namespace orvane {

// Plays the sound "Tink", "Pop", "Funk" or "Basso" unless sounds are switched off in the settings.
// Returns at once; the player is never waited for. Any thread.
void ton(const std::string& name);

}  // namespace orvane
