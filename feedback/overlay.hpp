#pragma once
// The overlay's state and motion: the requested mode, a 30 Hz tick on the main loop that enforces
// the per-mode limits, samples the microphone level, moves the bars and redraws the pill; and the
// pure functions behind the bars and the running light.
#include "feedback/modus.hpp"
#include "feedback/pille.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvane {

class Pillenfenster;
class Zeitgeber;

inline constexpr int BALKEN = 12;
inline constexpr double RUHE_DB = -48.0;
inline constexpr double VOLL_DB = -8.0;

struct Grenze {
    Modus modus;
    int ticks;
};
// Per-mode limit in ticks; modes without an entry never expire.
inline constexpr std::array<Grenze, 4> GRENZEN{
    {{Modus::denkt, 1800}, {Modus::kopiert, 45}, {Modus::fehler, 60}, {Modus::nichts, 60}}};
std::optional<int> grenze(Modus m);

inline constexpr double TAKT_SEKUNDEN = 1.0 / 30.0;
inline constexpr double PHASEN_SCHRITT = 0.28;

// A level in dB as a bar fraction in [0, 1] over the 40 dB scale, shifted down by `empfindlichkeit`.
double pegel_anteil(double db, double empfindlichkeit = 0.0);

// Moves every band of `werte` one step towards its target for the level fraction `pegel` at time
// `t` (milliseconds); changes `werte` in place and answers it.
std::vector<double>& equalizer(std::vector<double>& werte, double pegel, double t);

// Brightness in [0, 1] of bar `i` under the running light at `phase`.
double lauflicht(int i, double phase);

class Overlay {
public:
    // Builds the pill window for the primary monitor. Main thread only.
    explicit Overlay(std::function<double()> pegel_lesen);
    // The same with a given window (a stand-in where there is no display, or in tests).
    Overlay(std::function<double()> pegel_lesen, std::unique_ptr<Pillenfenster> fenster);
    ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // Begins the display of a new recording. Main thread only.
    void zeigen();
    // Makes sure the tick runs. Main thread only; other threads hand the call to the main thread.
    void takt_sichern();
    // One tick; answers whether the tick keeps running. The timer calls it; tests may call it.
    bool takt();

    std::function<double()> pegel_lesen;
    double empfindlichkeit = 0.0;  // main thread
    std::vector<double> roh;       // main thread: raw levels in dB of the current recording
    std::atomic<Modus> modus{Modus::keiner};  // the only field other threads write
    std::unique_ptr<Zeitgeber> timer;         // set exactly while the tick runs
    int halten = 0;
    // The view outlives the window that draws it (members end in reverse order).
    PillenView view;
    std::unique_ptr<Pillenfenster> fenster;

private:
    void takt_starten();
};

}  // namespace orvane
