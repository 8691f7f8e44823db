#pragma once
// Trigger keys and the gesture logic: which key starts and ends a recording, and what the keyboard
// callback does with every key event.
#include "dictation/steuerung.hpp"
#include "plattform/tastatur.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace orvane {

struct Ausloeser {
    const char* code;  // value of the setting `taste`
    std::uint64_t maske;
    const char* name;  // display name
};

// The selectable trigger keys, in this order. Command (Super) cannot be chosen: the program's own
// paste holds it on other systems.
inline constexpr std::array<Ausloeser, 4> TASTEN = {{
    {"fn", FLAGGE_FN, "Fn"},
    {"ctrl", FLAGGE_CONTROL, "Control"},
    {"alt", FLAGGE_ALT, "Option"},
    {"shift", FLAGGE_UMSCHALT, "Umschalt"},
}};

inline constexpr std::uint64_t FN = FLAGGE_FN;
inline constexpr std::uint64_t CMD = FLAGGE_SUPER;
// Escape and Space by their keysyms, for the remote commands that act as those keys.
inline constexpr Taste ESC = Taste::x(KEYSYM_ESCAPE);
inline constexpr Taste LEER = Taste::x(KEYSYM_LEER);

// The row of `code`; the Fn row for any code that is not in the table.
const Ausloeser& taste_zu(const std::string& code);

enum class Aktion { keine, start, stop };

struct Schritt {
    Aktion aktion = Aktion::keine;
    bool gehalten = false;
    bool operator==(const Schritt&) const = default;
};

// Pure: toggle mode on, the trigger key down now, the held flag before, a recording runs.
Schritt tastenschritt(bool umschalten, bool unten, bool gehalten, bool laeuft);

// The listener state, created once by the start-up and owned by the callback.
struct Hoerzustand {
    Hoerzustand(std::uint64_t maske, Diktatsteuerung& steuerung) : maske(maske), steuerung(steuerung) {}
    std::uint64_t maske;
    bool gehalten = false;
    Diktatsteuerung& steuerung;
    Mithoerer* tap = nullptr;  // set once the tap exists, for switching it on again
    // A monotonic clock; replaceable so the slow-start warning can be tested.
    std::function<std::chrono::nanoseconds()> uhr;
};

// The keyboard callback for one event. Answers the event it received, unchanged, on every path.
const Tastenereignis& rueckruf(Hoerzustand& zustand, Ereignisart typ, const Tastenereignis& ereignis);

// Carries out a start or stop of the gesture logic on the dictation control, with the warning when it
// took too long. Main thread.
void handeln(Hoerzustand& zustand, Aktion aktion);

// Creates the keyboard tap bound to `rueckruf` with `zustand` (which must outlive it). Nothing is
// delivered before its einschalten(). Throws TastaturFehlt when the system refuses the tap.
std::unique_ptr<Mithoerer> tap_anlegen(Hoerzustand& zustand);


}  // namespace orvane
