#pragma once
// The level commands: they record with the dictation's own recorder settings and show the pill.

namespace orvane {

// Command --pegel: five seconds of speech set the sensitivity.
void kalibrieren();

// Command --pegeltest: 15 seconds with the pill on screen and a row of levels every half second.
void pegeltest();

}  // namespace orvane
