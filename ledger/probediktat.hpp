#pragma once
// The settings page's trial dictation: while the page waits for one (and keeps asking), the next
// dictation's text goes to the page instead of to the cursor. It is billed and counted like any
// other; only where the text lands differs.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace orvane {

class Probediktat {
public:
    using Uhr = std::chrono::steady_clock;
    // A wait the page stops asking about ends after this: a closed window never takes a text away
    // from the cursor.
    static constexpr std::chrono::seconds HALTEN{10};
    struct Stand {
        bool wartet = false;              // the page waits, no text came yet
        std::optional<std::string> text;  // the text that came since beginnen()
        std::string fehler;               // why the last dictation during the wait brought no text
    };
    // The page begins to wait; an earlier text or failure is forgotten.
    void beginnen(Uhr::time_point jetzt = Uhr::now());
    // The page gives up waiting.
    void beenden();
    // The page asks; a wait that holds is held for another HALTEN.
    Stand stand(Uhr::time_point jetzt = Uhr::now());
    // A dictation's text: true when the page waits for it and took it (the wait ends).
    bool abgeben(const std::string& text, Uhr::time_point jetzt = Uhr::now());
    // A dictation that brought no text: its line is kept for the waiting page (the wait goes on).
    // False when no page waits.
    bool scheitern(const std::string& zeile, Uhr::time_point jetzt = Uhr::now());

private:
    bool wartet(Uhr::time_point jetzt) const { return bis_ && jetzt <= *bis_; }

    std::mutex m_;
    std::optional<Uhr::time_point> bis_;
    std::optional<std::string> text_;
    std::string fehler_;
};

// The one of this process, shared by the control server and the dictation workers.
Probediktat& probediktat();

}  // namespace orvane
