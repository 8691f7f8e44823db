#pragma once
// Child processes. Arguments always go as a list straight to exec, never through a shell.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

struct ProzessErgebnis {
    int status = -1;     // exit status; 128 + signal number for a process ended by a signal
    std::string text;    // standard output and standard error, in the order written
};

// Where PATH finds the executable `name`; nothing when no folder in it holds one.
std::optional<std::filesystem::path> programm_pfad(const std::string& name);

// Runs the program (looked up in PATH when the name has no slash) and waits for it.
// Throws std::system_error when it cannot be started at all (missing program, no rights).
int prozess_warten(const std::vector<std::string>& argv);

// Like prozess_warten, capturing both output streams.
ProzessErgebnis prozess_lesen(const std::vector<std::string>& argv);

// Starts the program and does not wait; it is reaped in the background. Its standard error goes
// to /dev/null when `stumm` is set. Throws std::system_error when it cannot be started.
void prozess_starten(const std::vector<std::string>& argv, bool stumm = true);

// Children get these as standard output and error (the streams the process was started with,
// once its own have gone into the process log). Negative values: inherit as usual.
void prozess_ausgaben_behalten(int aus, int fehler);

}  // namespace orvane
