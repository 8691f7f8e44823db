// The choice between the X11 and the Wayland backend, made once at start-up, and the line that
// names what was chosen and found.
#include "plattform/sitzung.hpp"
#include "plattform/wayland.hpp"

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

}  // namespace

bool gewaehlt(const std::function<const char*(const char*)>& umgebung) {
    return wayland_erreichbar(umgebung("WAYLAND_DISPLAY"), umgebung("XDG_RUNTIME_DIR"), umgebung("GDK_BACKEND"));
}

void anschliessen(Plattformwege& w) {
    einfuegen_anschliessen(w);
    w.pillenfenster_oeffnen = pillenfenster_oeffnen;
    w.fokusfenster_klasse = [] { return std::optional<Fensterklasse>(); };
    w.anschluss_beschreiben = beschreibung;
}

std::string x11_beschreibung() {
    return "Oberfläche: X11, Taste über XInput 2, Zwischenablage über GTK, Einfügen über XTest, Pille als Fenster.";
}

}  // namespace orvane::wayland
