// The choice between the X11 and the Wayland backend, made once at start-up, and the line that
// names what was chosen and found.
#include "basis/daten.hpp"
#include "plattform/desktop.hpp"
#include "plattform/evdev_lesen.hpp"
#include "plattform/linux/evdev_tasten.hpp"
#include "plattform/linux/gtk_start.hpp"
#include "plattform/rechte.hpp"
#include "plattform/sitzung.hpp"
#include "plattform/wayland/wayland.hpp"

#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace orvane::wayland {
namespace {

std::string beschreibung() {
    const std::set<std::string> namen = angebote().value_or(std::set<std::string>());
    Befund b;
    b.wl_clipboard = programm_da("wl-copy") && programm_da("wl-paste");
    b.wtype = programm_da("wtype");
    b.datenkontrolle = namen.count("zwlr_data_control_manager_v1") > 0 || namen.count("ext_data_control_manager_v1") > 0;
    b.virtuelle_tastatur = namen.count("zwp_virtual_keyboard_manager_v1") > 0;
    b.ebenen = ebenen_da();
    return beschreibung_aus(b);
}

bool tastatur_lesbar() {
    try {
        return !tastaturen_suchen("/dev/input", evdev_ist_tastatur).tastaturen.empty();
    } catch (const std::exception&) {
        return false;
    }
}

// The same check the receiver makes before it listens: a private runtime folder for the socket.
bool fernbefehle_da() {
    try {
        privater_laufzeitordner();
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

Rechtsform eingabe_form() { return eingabe_wayland(tastatur_lesbar(), fernbefehle_da()); }

Rechtsform tasten_form() {
    const auto namen = angebote().value_or(std::set<std::string>());
    return tasten_wayland(programm_da("wtype"), namen.count("zwp_virtual_keyboard_manager_v1") > 0);
}

}  // namespace

bool gewaehlt(const std::function<const char*(const char*)>& umgebung) {
    return wayland_erreichbar(umgebung("WAYLAND_DISPLAY"), umgebung("XDG_RUNTIME_DIR"), umgebung("GDK_BACKEND"));
}

namespace {

// The accessibility bus serves native Wayland programs as well; X11's focus would name an XWayland
// window at best, so no window class.
class WaylandFokus final : public Fokus {
public:
    std::unique_ptr<Fokuselement> element() override { return desktop::fokus_element(); }
    std::optional<Fensterklasse> fensterklasse() override { return std::nullopt; }
};

class Ebenenanzeige final : public Pillenanzeige {
public:
    std::unique_ptr<Pillenfenster> oeffnen(double breite, double hoehe, double abstand_unten,
                                           PillenMaler maler) override {
        return wayland::pillenfenster_oeffnen(breite, hoehe, abstand_unten, std::move(maler));
    }
};

}  // namespace

// No X display is needed for the permissions: the ways of this session decide.
class WaylandRechte final : public Desktoprechte {
public:
    bool eingabe() override { return eingabe_form().frei; }
    bool tastendruck() override { return tasten_form().frei; }
    bool mikrofon() override { return desktop::recht_mikrofon(); }
    std::vector<std::string> wege() override { return {eingabe_form().weg, tasten_form().weg, "Tonserver (PulseAudio)"}; }
    bool entbehrlich() override { return fernbefehle_da(); }
};

void anschliessen(Plattformwege& w) {
    einfuegen_anschliessen(w);
    w.pillenanzeige = std::make_shared<Ebenenanzeige>();
    w.fokus = std::make_shared<WaylandFokus>();
    w.anschluss_beschreiben = beschreibung;
    w.rechte = std::make_shared<WaylandRechte>();
}

std::string x11_beschreibung() {
    // A WAYLAND_DISPLAY left over from a compositor that has gone (or unusable without a runtime
    // folder) is named: else the line would hide why this is not a Wayland session.
    std::string verworfen;
    const char* anzeige = std::getenv("WAYLAND_DISPLAY");
    const char* laufzeit = std::getenv("XDG_RUNTIME_DIR");
    if (anzeige && *anzeige && (!laufzeit || !*laufzeit)) {
        verworfen = " (WAYLAND_DISPLAY ist ohne XDG_RUNTIME_DIR nicht nutzbar)";
    } else if (anzeige && *anzeige && !wayland_erreichbar(anzeige, laufzeit, nullptr)) {
        verworfen = std::string(" (kein Compositor antwortet auf WAYLAND_DISPLAY „") + anzeige + "\")";
    }
    // Without any display the X11 ways are not there either: saying so beats naming them.
    if (!gtk_starten()) {
        // A compositor that answers was kept from use by GDK_BACKEND alone (asked for on purpose
        // where an X display works, so said only here).
        if (verworfen.empty() && anzeige && *anzeige) {
            const char* gdk = std::getenv("GDK_BACKEND");
            verworfen = std::string(" (GDK_BACKEND=„") + (gdk ? gdk : "") + "\" verlangt X11, die Wayland-Anzeige „" +
                        anzeige + "\" bleibt ungenutzt)";
        }
        const char* x = std::getenv("DISPLAY");
        return "Oberfläche: keine, kein Bildschirm erreichbar" +
               (x && *x ? std::string(" (X-Server „") + x + "\" antwortet nicht)" : std::string(" (DISPLAY ist nicht gesetzt)")) +
               verworfen + ".";
    }
    return "Oberfläche: X11" + verworfen +
           ", Taste über XInput 2, Zwischenablage über GTK, Einfügen über XTest, Pille als Fenster.";
}

}  // namespace orvane::wayland
