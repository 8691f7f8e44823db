#include "plattform/gtk_start.hpp"

#include <gtk/gtk.h>

namespace orvane {

bool gtk_starten() {
    static int stand = -1;  // main thread only
    if (stand < 0) {
        gtk_disable_setlocale();
        stand = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    }
    return stand == 1;
}

}  // namespace orvane
