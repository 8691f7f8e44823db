// The choice between the X11 and the Wayland backend, made once at start-up, and the line that
// names what was chosen and found.
#include "plattform/wayland.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvane::wayland {
namespace {

namespace fs = std::filesystem;

// A socket that accepts a connection: a compositor listens there (a stale socket file refuses).
bool erreichbar(const fs::path& sockel) {
    sockaddr_un a{};
    const std::string p = sockel.string();
    if (p.empty() || p.size() >= sizeof a.sun_path) return false;
    a.sun_family = AF_UNIX;
    std::copy(p.begin(), p.end(), a.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// GDK_BACKEND is a list in order of preference ("x11,wayland"); its first entry decides.
bool x11_verlangt(const char* gdk) {
    if (!gdk || !*gdk) return false;
    const std::string_view liste(gdk);
    const std::string_view erstes = liste.substr(0, liste.find(','));
    return erstes != "wayland" && erstes != "*";
}

std::string beschreibung() {
    const std::set<std::string> namen = angebote().value_or(std::set<std::string>());
    Befund b;
    b.wl_clipboard = programm_da("wl-copy") && programm_da("wl-paste");
    b.wtype = programm_da("wtype");
    b.datenkontrolle = namen.count("zwlr_data_control_manager_v1") > 0 || namen.count("ext_data_control_manager_v1") > 0;
    b.virtuelle_tastatur = namen.count("zwp_virtual_keyboard_manager_v1") > 0;
    b.ebenen = ebenen_da();
    // The key listener is still X11's: through XWayland it hears keys typed into XWayland windows only.
    b.xwayland = std::getenv("DISPLAY") != nullptr;
    return beschreibung_aus(b);
}

}  // namespace

bool gewaehlt(const std::function<const char*(const char*)>& umgebung) {
    if (x11_verlangt(umgebung("GDK_BACKEND"))) return false;
    const char* anzeige = umgebung("WAYLAND_DISPLAY");
    if (!anzeige || !*anzeige) return false;
    fs::path sockel(anzeige);
    if (sockel.is_relative()) {
        const char* laufzeit = umgebung("XDG_RUNTIME_DIR");
        if (!laufzeit || !*laufzeit) return false;
        sockel = fs::path(laufzeit) / sockel;
    }
    return erreichbar(sockel);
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
