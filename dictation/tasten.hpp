#pragma once
// Trigger keys and the gesture logic: which key starts and ends a recording, and what the keyboard
// callback does with every key event.
#include "dictation/steuerung.hpp"
#include "plattform/tastatur.hpp"
#include "plattform/tastennamen.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane {

inline constexpr std::uint64_t FN = FLAGGE_FN;
inline constexpr std::uint64_t CMD = FLAGGE_SUPER;
// Escape and Space by their keysyms, for the remote commands that act as those keys.
inline constexpr Taste ESC = Taste::x(KEYSYM_ESCAPE);
inline constexpr Taste LEER = Taste::x(KEYSYM_LEER);

// A recording during whose first KUERZEL_ZEIT, while the trigger key is down, another key goes down
// was a shortcut (Control+Shift+T held a little longer), not a dictation: it is thrown away.
inline constexpr std::chrono::milliseconds KUERZEL_ZEIT{1000};

// The trigger key for a value of `taste`. A name that is no trigger key counts as the default key,
// and `hinweis` (when given) gets the line that says so.
Tastenname taste_zu(const std::string& code, std::string* hinweis = nullptr);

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
    Hoerzustand(Tastenname ausloeser, Diktatsteuerung& steuerung) : ausloeser(ausloeser), steuerung(steuerung) {}
    // A modifier trigger given by its flag alone.
    Hoerzustand(std::uint64_t maske, Diktatsteuerung& steuerung) : Hoerzustand(Tastenname{"", "", maske, 0, 0}, steuerung) {}
    Tastenname ausloeser;
    // The trigger key is down (as far as the events told).
    bool gehalten = false;
    Diktatsteuerung& steuerung;
    Mithoerer* tap = nullptr;  // set once the tap exists, for switching it on again
    // A monotonic clock; replaceable so the slow-start warning and the shortcut rule can be tested.
    std::function<std::chrono::nanoseconds()> uhr;
    // The keyboard's state follows the trigger key saved in the settings, and keeps the shortcut
    // rule; the remote commands' state does neither.
    bool folgt_einstellung = false;
    bool kuerzelregel = true;
    std::uint64_t flaggen = 0;                        // the modifier flags of the last event
    std::optional<std::chrono::nanoseconds> gestartet;  // when the running recording's press came
    unsigned taste_stand = 0;                          // the settings' key change last taken
};

// The keyboard callback for one event. Answers the event it received, unchanged, on every path.
const Tastenereignis& rueckruf(Hoerzustand& zustand, Ereignisart typ, const Tastenereignis& ereignis);

// The trigger key went down or up: the gesture step in the current mode, carried out.
void ausloeser_bewegen(Hoerzustand& zustand, bool unten);

// Carries out a start or stop of the gesture logic on the dictation control, with the warning when it
// took too long. Main thread.
void handeln(Hoerzustand& zustand, Aktion aktion);

// Creates the keyboard tap bound to `rueckruf` with `zustand` (which must outlive it). Nothing is
// delivered before its einschalten(). Throws TastaturFehlt when the system refuses the tap.
std::unique_ptr<Mithoerer> tap_anlegen(Hoerzustand& zustand);

}  // namespace orvane
