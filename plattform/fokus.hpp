#pragma once
// The element that has the keyboard focus, asked through the desktop's accessibility bus. Any
// thread; every query is limited to 0.35 s.
#include <memory>
#include <optional>
#include <string>

namespace orvane {

// What a focused element is, as far as pasting tells kinds apart.
enum class Rollenart {
    textfeld,     // one line
    textbereich,  // several lines
    auswahlfeld,  // a combo box with a text entry
    terminal,
    sonstige,
};

struct Rolle {
    Rollenart art = Rollenart::sonstige;
    std::string name;  // the accessibility bus's own name for the role (e.g. "push button"), for the user's line
};

class Fokuselement {
public:
    virtual ~Fokuselement() = default;
    // Whether its value can be set (it is editable); nothing when the query failed.
    virtual std::optional<bool> wert_einstellbar() = 0;
    // Its role; nothing when the query failed.
    virtual std::optional<Rolle> rolle() = 0;
    // A terminal, which pastes with Control+Shift+V.
    virtual bool terminal() = 0;
};

// The class of a window (its WM_CLASS): the instance name and the class name.
struct Fensterklasse {
    std::string instanz;
    std::string klasse;
};

// The class of the window that has the keyboard focus; nothing when there is none or it cannot be
// found (also without a display).
std::optional<Fensterklasse> fokusfenster_klasse();

// The focused element; nothing when no element has the focus or the query failed (also when
// there is no accessibility bus). Throws std::runtime_error on failures of another kind.
std::unique_ptr<Fokuselement> fokus_element();

}  // namespace orvane
