// What the compositor offers, by the names of its globals (the core protocol of libwayland-client
// only: the names are compared, no other protocol is spoken here).
#include "plattform/wayland/wayland.hpp"

#include "basis/c_griff.hpp"

#include <wayland-client.h>

namespace orvane::wayland {
namespace {

void global_da(void* daten, wl_registry*, uint32_t, const char* schnittstelle, uint32_t) {
    static_cast<std::set<std::string>*>(daten)->insert(schnittstelle);
}

void global_weg(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener HOERER = {global_da, global_weg};

}  // namespace

std::optional<std::set<std::string>> angebote() {
    CGriff<wl_display, wl_display_disconnect> anzeige(wl_display_connect(nullptr));
    if (!anzeige) return std::nullopt;
    CGriff<wl_registry, wl_registry_destroy> register_(wl_display_get_registry(anzeige.get()));
    std::set<std::string> namen;
    wl_registry_add_listener(register_.get(), &HOERER, &namen);
    if (wl_display_roundtrip(anzeige.get()) < 0) return std::nullopt;
    return namen;
}

std::string beschreibung_aus(const Befund& b) {
    std::string z = "Oberfläche: Wayland";
    if (!b.wl_clipboard) {
        z += ", keine Zwischenablage (wl-clipboard fehlt)";
    } else if (!b.datenkontrolle) {
        z += ", keine Zwischenablage (der Compositor bietet keine Datenkontrolle)";
    } else {
        z += ", Zwischenablage über wl-copy/wl-paste";
    }
    if (!b.wtype) {
        z += ", kein Einfügen (wtype fehlt)";
    } else if (!b.virtuelle_tastatur) {
        z += ", kein Einfügen (der Compositor bietet keine virtuelle Tastatur)";
    } else {
        z += ", Einfügen über wtype";
    }
    z += b.ebenen ? ", Pille als Ebene" : ", keine Pille (der Compositor bietet keine Ebenen)";
    return z + ".";
}

}  // namespace orvane::wayland
