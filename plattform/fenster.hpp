#pragma once
// The settings window: a titled window "Orvane", 940 × 640, centred, whose whole content is a web
// view showing one address. It lives in a process of its own (the program in its window mode), so
// that closing it gives back everything the web engine took: the window's process ends with it,
// and its web helper processes with that.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane {

// The module beside the program that holds the window and its web engine; loaded by the window's
// process only.
inline constexpr const char* FENSTER_MODUL = "orvane_fenster.so";
// The program's option for its window mode. Its address comes over the inherited channel, never on
// the command line.
inline constexpr const char* FENSTER_OPTION = "--fenster";
// The channel's descriptor in the window's process.
inline constexpr int FENSTER_KANAL = 3;

// The running program's side of the window: no process until the first showing.
class Einstellungsfenster {
public:
    // Runs on the main thread once the window stands in front (nothing), or with the German reason
    // it cannot be shown.
    using Gezeigt = std::function<void(const std::optional<std::string>& fehler)>;

    virtual ~Einstellungsfenster() = default;
    // Starts the window's process when none runs, else brings its window to the front; never a
    // second window. Main thread.
    virtual void zeigen(Gezeigt gezeigt) = 0;
    // Whether the window's process runs.
    virtual bool offen() const = 0;
};

// The window for `adresse` (the page address with its access key), shown by the program file
// `programm` started with FENSTER_OPTION. Nothing is started yet.
std::unique_ptr<Einstellungsfenster> einstellungsfenster(const std::string& adresse, const std::string& programm);

// The window mode: reads the address from FENSTER_KANAL, shows the window and runs until it is
// closed or the running program has gone (true). False when no window could be shown; the running
// program has been told why and says it. Main thread. Throws std::runtime_error with the German
// line when there is no channel (started by hand).
bool einstellungsfenster_laufen();

}  // namespace orvane
