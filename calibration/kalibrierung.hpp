#pragma once
// Fitting the level display to the microphone: the speaking level of a series of level samples
// and the automatic re-measure after a recording. Pure: the callers record and store.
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

// The sensitivity moved 40 % of the way from `alt` towards what the recording's samples suggest;
// nothing when too few samples, only silence, or a step too small to be worth storing.
std::optional<double> nachmessen(const std::vector<double>& werte, double alt);

// The strip of --pegel: every third sample as a glyph on the scale of `empfindlichkeit`.
std::string probe_streifen(const std::vector<double>& werte, double empfindlichkeit);

}  // namespace orvane
