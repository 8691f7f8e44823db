#pragma once
// The desktop's clipboard, plain text only. The program serves what it put there for as long as it
// runs. Any thread: off the main thread each step runs on the main thread, which must be running
// its main loop. Throws std::runtime_error when there is no display.
#include <optional>
#include <string>

namespace orvane {

// One implementation per backend (X11 through GTK, Wayland through wl-copy/wl-paste), chosen once
// at start-up.
class Zwischenablage {
public:
    virtual ~Zwischenablage() = default;

    // The current plain text, or nothing when the clipboard holds none or its owner does not answer
    // within its limit.
    virtual std::optional<std::string> lesen() = 0;

    // Empties the clipboard: afterwards it offers nothing.
    virtual void leeren() = 0;

    // Empties the clipboard right before a setzen that follows at once. Where a set replaces the
    // whole content in one step anyway (Wayland: a new selection with every type its own), it has
    // nothing to do.
    virtual void leeren_vor_setzen() { leeren(); }

    // Puts `text` on the clipboard as plain text.
    virtual void setzen(const std::string& text) = 0;

    // Puts `neu` there only if the clipboard still holds `erwartet`, in one step where the backend
    // can. Answers whether it did.
    virtual bool tauschen(const std::string& erwartet, const std::string& neu) = 0;

    // Hands the content to a clipboard manager, where one runs, so it outlives the program.
    virtual void uebergeben() = 0;
};

// The steps of the clipboard chosen at start-up.
std::optional<std::string> zwischenablage_lesen();
void zwischenablage_leeren();
void zwischenablage_leeren_vor_setzen();
void zwischenablage_setzen(const std::string& text);
bool zwischenablage_tauschen(const std::string& erwartet, const std::string& neu);
void zwischenablage_uebergeben();

}  // namespace orvane
