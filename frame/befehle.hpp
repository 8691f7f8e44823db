#pragma once
// The command table: which option selects which one-shot mode.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

struct Befehl {
    std::string option;
    std::function<void()> einstieg;
};

// The rows in the order they are tried.
const std::vector<Befehl>& BEFEHLE();

// The first argument that is no option of the table (an unknown or misspelt option, a value, a
// word), or nothing when every argument is one.
std::optional<std::string> fremdes_argument(const std::vector<std::string>& argumente);

// A command line holding such an argument is refused before anything else happens (no data
// folder, no window, no remote command, no start): the reason and the usage line go to standard
// error and the answer is the exit status 2. Nothing for a command line that may run.
std::optional<int> aufruf_abweisen(const std::vector<std::string>& argumente);

// The entry of the first present option (exact match), or the default mode.
std::function<void()> befehl_waehlen(const std::vector<std::string>& argumente);

// Mode --oberflaeche: bring the running instance's settings window to the front, or open its page
// in the browser where it has none; one line says which.
void oberflaeche_oeffnen();

// Mode --fenster: the settings window's own process (the running instance starts it).
void fenster_zeigen();

// The default mode: check the service access, then run the dictation service.
void standardmodus();

// The whole start of the process; answers the exit status.
int programm(const std::vector<std::string>& argumente);

}  // namespace orvane
