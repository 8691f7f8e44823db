#pragma once
// Child processes: the one place that starts them. Arguments always go as a list straight to exec,
// never through a shell.
#include <chrono>
#include <filesystem>
#include <memory>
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

// Starts the program with `kanal` as its descriptor `nummer`, besides the usual streams, and does
// not wait; it is reaped in the background. Nothing else of this process's open files reaches it.
// Throws std::system_error when it cannot be started.
void prozess_starten_mit(const std::vector<std::string>& argv, int kanal, int nummer);

// Children get these as standard output and error (the streams the process was started with,
// once its own have gone into the process log). Negative values: inherit as usual.
void prozess_ausgaben_behalten(int aus, int fehler);

// A run with input on standard input, a time limit and both output streams apart.
struct Kindlauf {
    int status = -1;     // exit status, 128 + signal number; -1: ended for taking longer than its limit
    std::string aus;     // standard output
    std::string fehler;  // standard error
};

// A started program and this process's ends of its three standard streams, which no other child
// inherits. Dropped before it was waited for, the program is killed first and its streams closed
// after: a program waiting for the end of its input must not take the closing for its cue.
class Kindprozess {
public:
    enum class Bindung {
        frei,     // lives on by itself when this process ends
        an_faden  // killed by the kernel when the starting thread ends, so that it never acts for a dead process
    };

    // Starts the program (looked up in PATH). Throws std::runtime_error "… lässt sich nicht
    // starten" when it cannot be started at all.
    explicit Kindprozess(const std::vector<std::string>& argv, Bindung bindung = Bindung::frei);
    Kindprozess(Kindprozess&&) noexcept;
    Kindprozess& operator=(Kindprozess&&) = delete;
    ~Kindprozess();

    // Writes `eingabe` to the program's standard input, closes it and waits until the program has
    // ended, at most `grenze` (then it is killed). The run ends with the program, not with its
    // output streams: a program may leave a process behind that holds them open. Once only.
    Kindlauf abwarten(const std::string& eingabe, std::chrono::milliseconds grenze);

private:
    struct Innen;
    std::unique_ptr<Innen> innen_;
};

// Runs the program with `eingabe` on its standard input, at most `grenze`.
Kindlauf prozess_fuehren(const std::vector<std::string>& argv, const std::string& eingabe,
                         std::chrono::milliseconds grenze);

}  // namespace orvane
