// The Wayland pill alone: prints "ebenen:ja" or "ebenen:nein" (whether the compositor offers layer
// surfaces) and "pid:<n>", then shows the pill on SIGUSR1 and hides it on SIGUSR2, answering
// "gezeigt" and "weg" once done. The pill is a red capsule, easy to find on a screenshot. Ends when
// standard input closes.
#include "plattform/linux/gtk_start.hpp"
#include "plattform/malgrund.hpp"
#include "plattform/wayland/wayland.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <numbers>
#include <csignal>
#include <unistd.h>

namespace {

std::unique_ptr<orvane::Pillenfenster> pille;

void kapsel(orvane::Malgrund& m) {
    const double r = 15.0;
    m.farbe(1.0, 0.0, 0.0, 1.0);
    m.pfad_neu();
    m.kreisbogen(r, r, r, std::numbers::pi / 2.0, 1.5 * std::numbers::pi);
    m.kreisbogen(118.0 - r, r, r, -std::numbers::pi / 2.0, std::numbers::pi / 2.0);
    m.pfad_schliessen();
    m.fuellen();
}

void melden(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

gboolean zeigen(gpointer) {
    pille->nach_vorn();
    melden("gezeigt");
    return G_SOURCE_CONTINUE;
}

gboolean verstecken(gpointer) {
    pille->ausblenden();
    melden("weg");
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
    if (!orvane::gtk_starten()) {
        melden("kein Bildschirm");
        return 1;
    }
    melden(orvane::wayland::ebenen_da() ? "ebenen:ja" : "ebenen:nein");
    pille = orvane::wayland::pillenfenster_oeffnen(118, 30, 16, kapsel);
    g_unix_signal_add(SIGUSR1, zeigen, nullptr);
    g_unix_signal_add(SIGUSR2, verstecken, nullptr);
    g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), [](gint, GIOCondition, gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
    std::printf("pid:%d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    gtk_main();
    pille.reset();
    return 0;
}
