#pragma once
// The start of every process of the program.

namespace orvane {

// The data folder, the installed app's output into the log (children keep the streams the process
// was started with), and for a one-shot mode (`einmalig`) failed writes as errors rather than
// signals.
void prozess_vorbereiten(bool einmalig);

}  // namespace orvane
