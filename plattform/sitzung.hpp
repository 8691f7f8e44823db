#pragma once
// Which kind of desktop session the program runs in: a Wayland compositor or an X server. Wayland
// gives no program every key, so the keyboard is read differently there.
#include <string>

namespace orvane {

// Whether `wayland_display` (WAYLAND_DISPLAY: a socket name in `laufzeit`, XDG_RUNTIME_DIR, or an
// absolute path) names a compositor that takes a connection, unless `gdk_backend` (GDK_BACKEND,
// a list such as "wayland,x11") asks for X11 without Wayland, or `laufzeit` is unset (GTK then opens
// no Wayland display). Null stands for an unset variable.
bool wayland_erreichbar(const char* wayland_display, const char* laufzeit, const char* gdk_backend);

// The same for this process's environment, asked once and kept for the whole run.
bool wayland_sitzung();

}  // namespace orvane
