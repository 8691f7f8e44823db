#pragma once
// Fitting the level display to the microphone: the speaking level of a series of level samples,
// the automatic re-measure after a recording, and the commands --pegel and --pegeltest.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

// " ▁▂▃▄▅▆▇█": an empty bar, then the block characters in rising height.
inline constexpr const char* GLYPHEN[9] = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

// The glyph of a bar fraction in [0, 1].
std::string glyphe(double anteil);

// (speaking level, sensitivity) of a non-empty series in dB: the level below which nine tenths
// of the samples lie, and the sensitivity that maps it to a full bar.
std::pair<double, double> _empfindlichkeit_aus(std::vector<double> werte);

// Moves the stored sensitivity 40 % of the way towards what the recording's samples suggest.
// Answers the new value when one was stored.
std::optional<double> nachmessen(const std::vector<double>& werte);

// The strip of --pegel: every third sample as a glyph on the scale of `empfindlichkeit`.
std::string probe_streifen(const std::vector<double>& werte, double empfindlichkeit);

// Command --pegel: five seconds of speech set the sensitivity.
void kalibrieren();

// Command --pegeltest: 15 seconds with the pill on screen and a row of levels every half second.
void pegeltest();

}  // namespace orvane
