#include "plattform/gtk_start.hpp"

#include <gtk/gtk.h>

#include <cstdlib>

namespace orvane {

bool gtk_starten() {
    static int stand = -1;  // main thread only
    if (stand < 0) {
        // Nothing here draws with GL (the pill is cairo), but probing the GL visuals at start loads
        // the GL driver and its compiler for good: tens of megabytes. A value the user set stays.
        ::setenv("GDK_GL", "disable", 0);
        gtk_disable_setlocale();
        stand = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    }
    return stand == 1;
}

}  // namespace orvane
