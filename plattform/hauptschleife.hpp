#pragma once
// The one hand-off to the main loop (the GLib main loop on the main thread). Every other thread
// reaches GTK, the overlay and the dictation control only through these functions.
#include <chrono>
#include <functional>
#include <memory>

namespace orvane {

// The thread that loaded the program.
bool ist_hauptfaden();

// Queues `arbeit` for the main loop and returns at once. An exception of `arbeit` is printed as a
// "Fehler:" line and goes no further.
void im_hauptfaden(std::function<void()> arbeit);

// Runs `arbeit` on the main thread and waits for it; on the main thread it runs at once.
// Exceptions of `arbeit` reach the caller. Needs a running main loop when called elsewhere.
void im_hauptfaden_warten(const std::function<void()>& arbeit);

// Runs the main loop until hauptschleife_beenden is called (from any thread).
void hauptschleife_laufen();
void hauptschleife_beenden();

// Runs pending main-loop work for at most `dauer` (for tests and short modal waits).
void hauptschleife_pumpen(std::chrono::milliseconds dauer);

// A timer on the main loop; it fires until `schritt` answers false or throws (printed like above),
// or the owner drops it.
// Create and drop it on the main thread.
class Zeitgeber {
public:
    Zeitgeber(std::chrono::milliseconds takt, std::function<bool()> schritt);
    ~Zeitgeber();
    Zeitgeber(const Zeitgeber&) = delete;
    Zeitgeber& operator=(const Zeitgeber&) = delete;
    bool aktiv() const;

private:
    struct Zustand;
    std::shared_ptr<Zustand> z_;
};

}  // namespace orvane
