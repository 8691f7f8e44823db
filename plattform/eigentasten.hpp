#pragma once
// The program's own synthetic key events, told apart from everyone else's, and the keys the user
// holds. Shared between the keyboard listener (main thread) and the paste (a worker). Any thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace orvane {

// The synthetic key events the program sent and the listener has not seen yet. The listener drops
// exactly these and nothing else: other programs use the same synthetic-input device (on-screen
// keyboards, remote desktops, xdotool). Events of one connection arrive in the order sent, so an
// event counts off the first announced one with the same key and direction, and announced ones
// before it are taken as never coming (the server may drop a release of a key that is not down).
// An announced event not seen within FRIST is forgotten.
class Eigentasten {
public:
    using Uhr = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds FRIST{1000};

    // Call before sending the event.
    void ankuendigen(unsigned taste, bool unten, Uhr::time_point jetzt = Uhr::now());
    // For an event of the synthetic-input device: whether it is one of the program's own; counts it off.
    bool abhaken(unsigned taste, bool unten, Uhr::time_point jetzt = Uhr::now());
    // Waits until the listener has seen every announced event, at most `grenze`. Answers whether it has.
    bool abwarten(std::chrono::milliseconds grenze);
    // Forgets every announced event: a listener that starts or ends has seen none of them.
    void vergessen();

private:
    struct Erwartet {
        unsigned taste;
        bool unten;
        Uhr::time_point bis;
    };
    void verfallen(Uhr::time_point jetzt);
    std::mutex m_;
    std::condition_variable leer_;
    std::deque<Erwartet> liste_;
};

// The hardware numbers of the keys the user holds, as the running listener counts them from every
// key event but the program's own. Nothing while no listener runs.
class Nutzertasten {
public:
    void melden(std::vector<unsigned> unten);
    void ende();
    std::optional<std::vector<unsigned>> unten() const;

private:
    mutable std::mutex m_;
    std::optional<std::vector<unsigned>> unten_;
};

// The process's one of each (one listener per process).
Eigentasten& eigene_tasten();
Nutzertasten& nutzer_tasten();

}  // namespace orvane
