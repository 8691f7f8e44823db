#include "plattform/anschluss.hpp"
#include "plattform/desktop.hpp"
#include "plattform/linux/evdev_tasten.hpp"
#include "plattform/sitzung.hpp"
#include "plattform/wayland/wayland.hpp"

#include <cstdlib>

namespace orvane {

void ton_anschliessen() {
    Plattformwege& w = plattformwege();
    w.recorder_anlegen = desktop::recorder_anlegen;
    w.aufnahme_fertigen = desktop::aufnahme_fertigen;
    w.pegelmesser_anlegen = desktop::pegelmesser_anlegen;
    w.tonquellen = desktop::tonquellen;
}

void plattform_anschliessen() {
    Plattformwege& w = plattformwege();
    ton_anschliessen();
    // Wayland hands no program every key: there the keyboards are read directly.
    w.mithoerer = [](Tastenempfang e) {
        return wayland_sitzung() ? evdev_mithoerer_anlegen(std::move(e)) : desktop::mithoerer_anlegen(std::move(e));
    };
    w.oberflaeche_bereit = desktop::oberflaeche_bereit;
    w.hinweis_zeigen = desktop::hinweis_zeigen;
    w.pillenanzeige = desktop::pillenanzeige_anlegen();
    w.bild_rastern = desktop::bild_rastern;
    w.klangspieler = desktop::klangspieler_anlegen();
    w.rechte = desktop::rechte_anlegen();
    w.zwischenablage = desktop::zwischenablage_anlegen();
    w.fokus = desktop::fokus_x11_anlegen();
    w.tastendruck = desktop::tastendruck_anlegen();
    w.leiste_anlegen = desktop::leiste_anlegen;
    w.leistenwirt_da = desktop::leistenwirt_da;
    w.einstellungsfenster_bauen = desktop::einstellungsfenster_bauen;
    w.anschluss_beschreiben = wayland::x11_beschreibung;
    w.vorwaermen = desktop::vorwaermen;
    // On a Wayland session the Wayland ways replace those that reach only XWayland windows.
    if (wayland::gewaehlt([](const char* name) { return std::getenv(name); })) wayland::anschliessen(w);
}

}  // namespace orvane
