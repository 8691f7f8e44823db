#include "plattform/sitzung.hpp"

#include "basis/c_griff.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace orvane {

namespace {

// GDK_BACKEND is a list in order of preference ("x11,wayland"): its first entry decides.
bool x11_verlangt(const char* gdk_backend) {
    if (!gdk_backend || !*gdk_backend) return false;
    const std::string_view liste(gdk_backend);
    const std::string_view erstes = liste.substr(0, liste.find(','));
    return erstes != "wayland" && erstes != "*";
}

}  // namespace

bool wayland_erreichbar(const char* wayland_display, const char* laufzeit, const char* gdk_backend) {
    if (x11_verlangt(gdk_backend)) return false;
    if (!wayland_display || !*wayland_display) return false;
    // GTK opens no Wayland display without a runtime folder, even for an absolute WAYLAND_DISPLAY:
    // its windows would go to X11 while the keys and the paste went to the compositor.
    if (!laufzeit || !*laufzeit) return false;
    std::filesystem::path pfad(wayland_display);
    if (!pfad.is_absolute()) pfad = std::filesystem::path(laufzeit) / pfad;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string s = pfad.string();
    if (s.size() >= sizeof(a.sun_path)) return false;
    std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
    const Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
}

bool wayland_sitzung() {
    static const bool ja =
        wayland_erreichbar(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_RUNTIME_DIR"), std::getenv("GDK_BACKEND"));
    return ja;
}

}  // namespace orvane
