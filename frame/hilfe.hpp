#pragma once
// The command line's own answers: a short usage text and the version.
#include <string>

namespace orvane {

// The usage line: "Aufruf: sprechwerk [OPTION]".
std::string aufruf_zeile();
// The usage text: every option with one line, the files and where the log is.
std::string hilfe_text();
// Commands --help / -h and --version.
void hilfe();
void version();

}  // namespace orvane
