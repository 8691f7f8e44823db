#pragma once
// The trigger keys by name: the values the setting `taste` takes, their German names, and what each
// is to the two listeners (a modifier's flag, or a plain key's X keysym and evdev code). Beside
// them the key catch, through which the settings page learns the next key pressed. The table and
// its look-ups are pure.
#include "plattform/tastatur.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

struct Tastenname {
    const char* code;      // the value of `taste`: the four kinds, a side's name, or an X keysym name
    const char* name;      // German, as the page and the start-up lines show it
    std::uint64_t maske;   // a modifier's flag; 0 for a plain key
    std::uint32_t keysym;  // a plain key under X11
    std::uint32_t evdev;   // a plain key on the kernel's input devices
};

// The trigger key of a new installation: rarely part of a shortcut, present on most keyboards.
inline constexpr const char* STANDARD_TASTE = "ctrl_r";

// Every key that can trigger, in the page's order. Not among them: Escape and Space (they cancel
// and pause), the right Alt (AltGr on German layouts), the left Super (the desktop's own key), the
// lock keys that switch a state, and keys that type text (their keysym follows the layout).
std::span<const Tastenname> tastennamen();

// The row of a value of `taste`; nothing for a name that is not a trigger key.
std::optional<Tastenname> tastenname(std::string_view code);

// The line for a stored name that is no trigger key: it counts as STANDARD_TASTE.
std::string taste_unbekannt_zeile(std::string_view code);

// The row of a key a listener saw going down: a modifier by its own side's flag (a kind without
// sides, Fn, by its kind), a plain key by its keysym or evdev code; nothing for any other key.
std::optional<Tastenname> tastenname_von(const Tastenbild& bild);

// Whether the key a listener named is the plain trigger key `t`.
bool ist_taste(const Tastenname& t, Taste taste);

// While the page asks for a key, the next key going down anew (on either listener) is taken for it.
// Any thread.
class Tastenfang {
public:
    static constexpr std::chrono::seconds FRIST{20};
    using Uhr = std::chrono::steady_clock;
    struct Stand {
        bool wartet = false;                // armed, no key yet
        std::optional<Tastenbild> gefangen;  // the key taken since the last beginnen()
    };
    // Arms the catch for FRIST; a key caught earlier is forgotten.
    void beginnen(Uhr::time_point jetzt = Uhr::now());
    // Disarms the catch: the next key acts as usual again.
    void beenden();
    // A key went down anew: answers whether the catch took it.
    bool melden(const Tastenbild& bild, Uhr::time_point jetzt = Uhr::now());
    Stand stand(Uhr::time_point jetzt = Uhr::now()) const;

private:
    mutable std::mutex m_;
    std::optional<Uhr::time_point> bis_;
    std::optional<Tastenbild> gefangen_;
};

Tastenfang& tasten_fang();

}  // namespace orvane
