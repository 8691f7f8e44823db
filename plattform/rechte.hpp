#pragma once
// What the program needs of the desktop, asked afresh on every call. No prompts: Linux grants
// these by the session itself. Any thread.
#include <string>
#include <vector>

namespace orvane {

// One implementation per backend (X11: the display's extensions; Wayland: the session's ways),
// chosen once at start-up.
class Desktoprechte {
public:
    virtual ~Desktoprechte() = default;
    virtual bool eingabe() = 0;
    virtual bool tastendruck() = 0;
    virtual bool mikrofon() = 0;
    // For each permission, in the order eingabe, tastendruck, mikrofon: the way this desktop serves
    // it, shown with the permission state.
    virtual std::vector<std::string> wege() = 0;
    // Whether the start goes on with a permission missing: where remote commands can still drive
    // the dictation, a missing way is a limit, not a reason to stop.
    virtual bool entbehrlich() { return false; }
};

// The ways and the leeway of the permissions chosen at start-up; empty and false without any.
std::vector<std::string> rechte_wege();
bool rechte_entbehrlich();

// What the desktop must grant the program, each with a settings page of its own where it has one.
enum class Freigabe {
    eingabe,      // seeing the trigger key
    tastendruck,  // pasting into another window
    mikrofon,     // recording
};

// The X display is reachable and offers XInput 2 (seeing the trigger key).
bool recht_eingabe();
// The X display offers XTest (pasting into another window).
bool recht_tasten();
// The sound server answers within a short time and has a default source (recording).
bool recht_mikrofon();

// One permission as this desktop serves it: granted or not, and by which way (for a person to read).
struct Rechtsform {
    bool frei = false;
    std::string weg;
};

// The Wayland forms of "Tastatur" and "Tastendruck" from what the start-up finds.
// A readable keyboard in /dev/input or the remote commands each see the trigger; the keystroke
// needs wtype and a compositor that offers virtual keyboards. Pure.
Rechtsform eingabe_wayland(bool tastatur_lesbar, bool fernbefehle);
Rechtsform tasten_wayland(bool wtype, bool virtuelle_tastatur);

}  // namespace orvane
