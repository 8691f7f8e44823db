#pragma once
// The keyboard listener: sees every key of the logged-in user without taking any away. Events are
// delivered on the main thread, in the two kinds the gesture logic knows: a key going down and a
// change of the modifier flags held.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace orvane {

// Any key, named as the source that saw it names it: an X keysym (the X11 listener) or an evdev
// key code (the kernel's input devices). The same number means different keys in the two, so a
// key carries its source.
class Taste {
public:
    enum class Quelle : std::uint8_t { keine, x_keysym, evdev };

    constexpr Taste() = default;
    static constexpr Taste x(std::uint32_t keysym) { return Taste(Quelle::x_keysym, keysym); }
    static constexpr Taste evdev(std::uint32_t code) { return Taste(Quelle::evdev, code); }
    constexpr Quelle quelle() const { return quelle_; }
    constexpr std::uint32_t wert() const { return wert_; }
    constexpr bool operator==(const Taste&) const = default;

private:
    constexpr Taste(Quelle quelle, std::uint32_t wert) : quelle_(quelle), wert_(wert) {}
    Quelle quelle_ = Quelle::keine;
    std::uint32_t wert_ = 0;
};

// The numbers of the keys the program acts on in both sources; the backends check them against
// the X and kernel headers, which this header does not include.
inline constexpr std::uint32_t KEYSYM_ESCAPE = 0xff1b;
inline constexpr std::uint32_t KEYSYM_LEER = 0x0020;
inline constexpr std::uint32_t KEYSYM_V = 0x0076;
inline constexpr std::uint32_t KEYSYM_V_GROSS = 0x0056;
inline constexpr std::uint32_t EVDEV_ESCAPE = 1;
inline constexpr std::uint32_t EVDEV_LEER = 57;
inline constexpr std::uint32_t EVDEV_V = 47;

// The keys the program acts on, whichever source saw them.
enum class Sondertaste { keine, escape, leer, v };

constexpr Sondertaste sondertaste(Taste t) {
    if (t.quelle() == Taste::Quelle::x_keysym) {
        if (t.wert() == KEYSYM_ESCAPE) return Sondertaste::escape;
        if (t.wert() == KEYSYM_LEER) return Sondertaste::leer;
        if (t.wert() == KEYSYM_V || t.wert() == KEYSYM_V_GROSS) return Sondertaste::v;
    } else if (t.quelle() == Taste::Quelle::evdev) {
        if (t.wert() == EVDEV_ESCAPE) return Sondertaste::escape;
        if (t.wert() == EVDEV_LEER) return Sondertaste::leer;
        if (t.wert() == EVDEV_V) return Sondertaste::v;
    }
    return Sondertaste::keine;
}

// Flag masks of the modifiers: one per kind, and one per key for the left and right keys of a kind
// (a key down sets both its kind's flag and its own).
constexpr std::uint64_t FLAGGE_CONTROL_L = 0x1;
constexpr std::uint64_t FLAGGE_UMSCHALT_L = 0x2;
constexpr std::uint64_t FLAGGE_UMSCHALT_R = 0x4;
constexpr std::uint64_t FLAGGE_SUPER_L = 0x8;
constexpr std::uint64_t FLAGGE_SUPER_R = 0x10;
constexpr std::uint64_t FLAGGE_ALT_L = 0x20;
constexpr std::uint64_t FLAGGE_ALT_R = 0x40;
constexpr std::uint64_t FLAGGE_CONTROL_R = 0x2000;
constexpr std::uint64_t FLAGGE_UMSCHALT = 0x20000;
constexpr std::uint64_t FLAGGE_CONTROL = 0x40000;
constexpr std::uint64_t FLAGGE_ALT = 0x80000;
constexpr std::uint64_t FLAGGE_SUPER = 0x100000;
constexpr std::uint64_t FLAGGE_FN = 0x800000;

enum class Ereignisart {
    taste_unten,
    // A plain key (not a modifier) going up.
    taste_oben,
    flaggen,
    // The listener was switched off by the system (kept for systems that do that; X11 never does).
    aus_zeitlimit,
    aus_eingabe,
};

struct Tastenereignis {
    Taste taste;                // the key going down or up
    std::uint64_t flaggen = 0;  // modifier flags held after the event
    bool wiederholt = false;    // a key-down of a key that is down already (the keyboard's auto-repeat)
    bool gefangen = false;      // the key went to the page's key catch: no gesture acts on it
};

using Tastenempfang = std::function<void(Ereignisart, const Tastenereignis&)>;

class TastaturFehlt : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A listen-only tap on the whole keyboard. Create, enable and drop it on the main thread.
class Mithoerer {
public:
    virtual ~Mithoerer() = default;
    // Starts (or restarts) the delivery of events to the main loop. Idempotent.
    virtual void einschalten() = 0;
    virtual bool eingeschaltet() const = 0;

    // Opens the listener on a connection of its own; nothing is delivered before einschalten.
    // Throws TastaturFehlt when it cannot be created (no X display, no XInput 2).
    static std::unique_ptr<Mithoerer> anlegen(Tastenempfang empfang);
};

// What a raw key tells: which modifier it is, or a plain key.
struct Tastenbild {
    std::uint64_t flagge = 0;  // non-zero for a modifier key
    Taste taste;               // a plain key
};

// The keys held down, kept from raw press and release events (which carry no modifier state and
// may repeat a release). Pure: the listener feeds it, tests drive it directly. Every key that goes
// down anew is also reported to the key catch (plattform/tastennamen.hpp).
class Tastenstand {
public:
    // Key `taste` (a hardware key number) went down or up. Answers the event to deliver, if any.
    bool druecken(unsigned taste, const Tastenbild& bild, Ereignisart& art, Tastenereignis& ereignis);
    bool loslassen(unsigned taste, const Tastenbild& bild, Ereignisart& art, Tastenereignis& ereignis);
    // Keys that are down already when listening starts.
    void vorbelegen(unsigned taste, const Tastenbild& bild);
    std::uint64_t flaggen() const { return flaggen_; }
    // The hardware numbers of the keys down.
    std::vector<unsigned> unten() const;

private:
    std::uint64_t berechnen() const;
    // A flag event when the held modifiers changed.
    bool flaggen_melden(Ereignisart& art, Tastenereignis& ereignis);
    std::vector<std::pair<unsigned, std::uint64_t>> unten_;  // key number and its flag (0: plain)
    std::uint64_t flaggen_ = 0;
};

// Whether the system gives a short press of Fn a function of its own. On Linux the keyboard itself
// handles Fn, which reaches no program under X11 nor from /dev/input, so the key cannot serve as a
// trigger: true.
bool fn_belegt();

}  // namespace orvane
