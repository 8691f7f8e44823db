#include "plattform/linux/gtk_start.hpp"

#include <gtk/gtk.h>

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
        stand = gtk_init_check(nullptr, nullptr) ? 1 : 0;
        if (eigen) g_unsetenv("GDK_GL");
    }
    return stand == 1;
}

}  // namespace orvane
