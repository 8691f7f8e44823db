// The class of the focused window, read on the toolkit's own X connection on the main thread, where
// an error about a window that has just gone away is trapped instead of ending the process.
#include "plattform/desktop.hpp"

#include "basis/c_griff.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/linux/gtk_start.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace orvane {
namespace {

int x_frei(void* p) { return XFree(p); }
using XSpeicher = CGriff<unsigned char, x_frei>;
using XText = CGriff<char, x_frei>;
using XFensterliste = CGriff<Window, x_frei>;

// The window manager's active window; else the window with the input focus.
Window fokusfenster(Display* d) {
    const Atom aktiv = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    Atom typ = None;
    int format = 0;
    unsigned long anzahl = 0, rest = 0;
    unsigned char* roh = nullptr;
    const int ok = XGetWindowProperty(d, DefaultRootWindow(d), aktiv, 0, 1, False, XA_WINDOW, &typ, &format,
                                      &anzahl, &rest, &roh);
    const XSpeicher daten(roh);
    if (ok == Success && daten && typ == XA_WINDOW && format == 32 && anzahl == 1) {
        const Window w = *reinterpret_cast<const Window*>(daten.get());
        if (w != None) return w;
    }
    Window w = None;
    int wechsel = 0;
    XGetInputFocus(d, &w, &wechsel);
    return w == PointerRoot ? None : w;
}

Window eltern(Display* d, Window w) {
    Window wurzel = None, oben = None, *kinder = nullptr;
    unsigned int anzahl = 0;
    const bool ok = XQueryTree(d, w, &wurzel, &oben, &kinder, &anzahl) != 0;
    const XFensterliste frei(kinder);
    return ok && oben != wurzel ? oben : None;
}

// The class of `w` or, for a child window without one, of the nearest window above it that has one.
std::optional<Fensterklasse> klasse_von(Display* d, Window w) {
    for (int tiefe = 0; w != None && tiefe < 32; ++tiefe, w = eltern(d, w)) {
        XClassHint hinweis{};
        if (!XGetClassHint(d, w, &hinweis)) continue;
        const XText instanz(hinweis.res_name), klasse(hinweis.res_class);
        return Fensterklasse{instanz ? instanz.get() : "", klasse ? klasse.get() : ""};
    }
    return std::nullopt;
}

}  // namespace

std::optional<Fensterklasse> desktop::fokusfenster_klasse() {
    std::optional<Fensterklasse> antwort;
    im_hauptfaden_warten([&] {
        if (!gtk_starten()) return;
        GdkDisplay* anzeige = gdk_display_get_default();
        if (!anzeige || !GDK_IS_X11_DISPLAY(anzeige)) return;
        Display* d = GDK_DISPLAY_XDISPLAY(anzeige);
        gdk_x11_display_error_trap_push(anzeige);
        std::optional<Fensterklasse> gefunden = klasse_von(d, fokusfenster(d));
        if (gdk_x11_display_error_trap_pop(anzeige) == 0) antwort = std::move(gefunden);
    });
    return antwort;
}

namespace {

class XFokus final : public Fokus {
public:
    std::unique_ptr<Fokuselement> element() override { return desktop::fokus_element(); }
    std::optional<Fensterklasse> fensterklasse() override { return desktop::fokusfenster_klasse(); }
};

}  // namespace

std::shared_ptr<Fokus> desktop::fokus_x11_anlegen() { return std::make_shared<XFokus>(); }

}  // namespace orvane
