#pragma once
// What the program needs of the desktop, asked afresh on every call. No prompts: Linux grants
// these by the session itself. Any thread.

namespace orvane {

// The X display is reachable and offers XInput 2 (seeing the trigger key).
bool recht_eingabe();
// The X display offers XTest (pasting into another window).
bool recht_tasten();
// The sound server answers within a short time and has a default source (recording).
bool recht_mikrofon();

}  // namespace orvane
