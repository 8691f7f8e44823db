#pragma once
// Putting a dictated text where the cursor stands: through the clipboard and a synthetic paste, or,
// where the focus is clearly not in an input field, by leaving it on the clipboard.
#include "plattform/fokus.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane {

// Roles that count as input fields.
inline constexpr std::array<Rollenart, 4> SCHREIBFELDER = {Rollenart::textfeld, Rollenart::textbereich,
                                                          Rollenart::auswahlfeld, Rollenart::terminal};

// What a window without accessibility information is, by its class. Terminals paste with
// Control+Shift+V; xterm and rxvt have no key for pasting the clipboard at all, so there the text
// is only copied (Control+V would type a stray ^V).
enum class Fensterart { sonstiges, terminal, terminal_ohne_einfuegetaste };
Fensterart fensterart(const Fensterklasse& fenster);

// Pastes `text` (not empty) at the cursor. Answers true when the paste keystroke was sent, false
// when the text was only left on the clipboard. Returns right after the keystroke; putting back the
// earlier clipboard text, where the settings ask for it, happens 1.0 s later on a thread of its own
// and only if the clipboard still holds `text`. Runs on a worker thread while the main loop runs.
// Failures of the clipboard or of the keystroke reach the caller.
bool einfuegen(const std::string& text);

// For the end of the service, on the main thread: waits (turning the main loop, at most
// `hoechstens`) until every earlier clipboard text still waiting for its moment is back, so that it
// does not go with the process.
void zuruecklegen_abwarten(std::chrono::milliseconds hoechstens);

// False only when it is clear that no input field has the focus; true in every other case,
// including every failure of the query.
bool eingabefeld_aktiv();

// The ways einfuegen reaches the desktop; tests replace them.
struct Einfuegewege {
    std::function<std::optional<std::string>()> lesen;
    std::function<void()> leeren;
    std::function<void(const std::string&)> setzen;
    std::function<bool(const std::string& erwartet, const std::string& neu)> tauschen;
    std::function<std::unique_ptr<Fokuselement>()> fokus;
    // Makes the paste keystroke ready (a program it needs starts now) and answers the call that
    // sends it; dropped unsent, it sends nothing.
    std::function<std::function<void()>(bool terminal)> tastendruck;
    std::chrono::milliseconds zurueck_nach{1000};
    std::function<std::optional<Fensterklasse>()> fensterklasse;
};
Einfuegewege& _einfuegewege();

}  // namespace orvane
