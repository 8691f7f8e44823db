#pragma once
// The dictation service's side of the control surface's table (fenster/dienstwege.hpp): the
// waiting recordings listed, sent again and deleted, and the last text pasted again.
namespace orvane {

// Fills dienstwege(). Call once at start-up, before the control server runs.
void dienstwege_anschliessen();

}  // namespace orvane
