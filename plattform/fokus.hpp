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

// Where the keyboard focus is. One implementation per backend (the accessibility bus on both; the
// window class only on X11, where Wayland names no window), chosen once at start-up.
class Fokus {
public:
    virtual ~Fokus() = default;
    // The focused element; nothing when no element has the focus or the query failed (also when
    // there is no accessibility bus). Throws std::runtime_error on failures of another kind.
    virtual std::unique_ptr<Fokuselement> element() = 0;
    // The class of the window that has the keyboard focus; nothing when there is none or it cannot
    // be found.
    virtual std::optional<Fensterklasse> fensterklasse() = 0;
};

// The steps of the focus chosen at start-up; without a desktop, nothing.
std::optional<Fensterklasse> fokusfenster_klasse();
std::unique_ptr<Fokuselement> fokus_element();

}  // namespace orvane
