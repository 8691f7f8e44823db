#pragma once
// The element that has the keyboard focus, asked through the desktop's accessibility bus. Any
// thread; every query is limited to 0.35 s.
#include <memory>
#include <optional>
#include <string>

namespace orvane {

class Fokuselement {
public:
    virtual ~Fokuselement() = default;
    // Whether its value can be set (it is editable); nothing when the query failed.
    virtual std::optional<bool> wert_einstellbar() = 0;
    // Its role: "AXTextField", "AXTextArea", "AXComboBox" or "AXSearchField" where it is one of
    // those, else the accessibility role name (e.g. "push button"); nothing when the query failed.
    virtual std::optional<std::string> rolle() = 0;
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
