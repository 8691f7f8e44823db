#include "plattform/linux/gtk_start.hpp"

#include "plattform/sitzung.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace orvane {

bool gtk_starten() {
    static int stand = -1;  // main thread only
    if (stand < 0) {
        gtk_disable_setlocale();
        // Nothing here draws with GL: without GDK's search for GL visuals at start the display's GL
        // driver (tens of MB resident, with LLVM under Mesa) stays out of the process. GDK reads
        // the switch once, while it starts; children get the desktop's own setting back.
        const bool eigen = g_getenv("GDK_GL") == nullptr;
        if (eigen) g_setenv("GDK_GL", "disable", TRUE);
        // Left alone, GDK picks a display of its own: a compositor at "wayland-0" where
        // WAYLAND_DISPLAY is unset, none at all for an empty GDK_BACKEND. It must open the one the
        // backend was chosen for, or the pill and clipboard land on another display than the keys.
        const char* gewuenscht = g_getenv("GDK_BACKEND");
        const std::optional<std::string> vorher = gewuenscht ? std::optional<std::string>(gewuenscht) : std::nullopt;
        g_setenv("GDK_BACKEND", wayland_sitzung() ? "wayland" : "x11", TRUE);
        stand = gtk_init_check(nullptr, nullptr) ? 1 : 0;
        if (eigen) g_unsetenv("GDK_GL");
        if (vorher) {
            g_setenv("GDK_BACKEND", vorher->c_str(), TRUE);
        } else {
            g_unsetenv("GDK_BACKEND");
        }
    }
    return stand == 1;
}

}  // namespace orvane
