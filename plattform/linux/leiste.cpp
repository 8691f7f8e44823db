#include "plattform/leiste.hpp"
#include "plattform/desktop.hpp"

#include "basis/c_griff.hpp"
#include "plattform/linux/gtk_start.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace orvane {
namespace {

namespace fs = std::filesystem;

template <typename T>
using GObjekt = CGriff<T, g_object_unref>;

const char* const KENNUNG = "com.kestrune.orvane";

// Where no panel takes StatusNotifierItems, the indicator falls back to an icon in an XEmbed tray
// (the notification area of older panels). Making that icon loads and draws it, its toplevel and
// the fonts (about 10 MB resident), even when no such tray exists and nothing can be seen. So the
// stand-in icon is made only once an XEmbed tray is there: at once when one is, else when one
// announces itself on the root window (the MANAGER message of the system tray protocol).
class Ersatzwarte {
public:
    virtual ~Ersatzwarte() = default;
    // The indicator found no panel host: answers the stand-in icon, or nullptr for now.
    virtual GtkStatusIcon* ersatzbild(AppIndicator* a) = 0;
};

struct Anzeiger {
    AppIndicator eltern;
    Ersatzwarte* warte;  // set right after construction, cleared before the owner goes
};
struct AnzeigerKlasse {
    AppIndicatorClass eltern;
};

AppIndicatorClass* eltern_klasse = nullptr;

GtkStatusIcon* ersatzbild_anfragen(AppIndicator* a) {
    Ersatzwarte* w = reinterpret_cast<Anzeiger*>(a)->warte;
    return w ? w->ersatzbild(a) : nullptr;
}

void anzeiger_klasse(gpointer klasse, gpointer) {
    eltern_klasse = APP_INDICATOR_CLASS(g_type_class_peek_parent(klasse));
    APP_INDICATOR_CLASS(klasse)->fallback = ersatzbild_anfragen;
}

GType anzeiger_typ() {
    static const GType typ = g_type_register_static_simple(APP_INDICATOR_TYPE, "OrvaneAnzeiger", sizeof(AnzeigerKlasse),
                                                            anzeiger_klasse, sizeof(Anzeiger), nullptr, GTypeFlags{});
    return typ;
}

// The selection an XEmbed tray owns on the display's default screen.
Atom tray_auswahl(Display* x) {
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    return XInternAtom(x, name.c_str(), False);
}

Display* x_anzeige() {
    GdkDisplay* d = gdk_display_get_default();
    return d && GDK_IS_X11_DISPLAY(d) ? GDK_DISPLAY_XDISPLAY(d) : nullptr;
}

bool xembed_tray_da() {
    Display* x = x_anzeige();
    return x && XGetSelectionOwner(x, tray_auswahl(x)) != None;
}

bool watcher_da() {
    GObjekt<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return false;
    CGriff<GVariant, g_variant_unref> antwort(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 500,
        nullptr, nullptr));
    gboolean da = FALSE;
    if (antwort) g_variant_get(antwort.get(), "(b)", &da);
    return da;
}

class LeisteAyatana final : public Leiste, Ersatzwarte {
public:
    LeisteAyatana(const fs::path& bild, Leistenmenue menue) : menue_(std::move(menue)) {
        // The session bus is opened here, before the item asks for it in the background: with the
        // background request alone the item now and then got no usable connection on a busy
        // machine (a GLib critical in g_dbus_proxy_new) and never registered with the panel.
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        std::error_code ec;
        bild_ = fs::is_regular_file(bild, ec);
        anzeiger_.reset(APP_INDICATOR(g_object_new(anzeiger_typ(), "id", KENNUNG, "category", "ApplicationStatus",
                                                   "icon-name", bild_ ? bild.stem().c_str() : "", nullptr)));
        if (!anzeiger_) throw std::runtime_error("Statussymbol ließ sich nicht anlegen");
        reinterpret_cast<Anzeiger*>(anzeiger_.get())->warte = this;
        g_signal_connect(anzeiger_.get(), APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(verbunden), this);
        if (bild_) {
            app_indicator_set_icon_theme_path(anzeiger_.get(), bild.parent_path().c_str());
            app_indicator_set_icon_full(anzeiger_.get(), bild.stem().c_str(), "Orvane");
        } else {
            app_indicator_set_label(anzeiger_.get(), "◉", "◉");
        }
        app_indicator_set_title(anzeiger_.get(), "Orvane");
        menue_bauen();
        app_indicator_set_menu(anzeiger_.get(), GTK_MENU(menu_.get()));
        app_indicator_set_status(anzeiger_.get(), APP_INDICATOR_STATUS_ACTIVE);
    }

    ~LeisteAyatana() override {
        app_indicator_set_status(anzeiger_.get(), APP_INDICATOR_STATUS_PASSIVE);
        nicht_mehr_warten();
        eigenes_ersatzbild_weg();
        reinterpret_cast<Anzeiger*>(anzeiger_.get())->warte = nullptr;
        g_signal_handlers_disconnect_by_data(anzeiger_.get(), this);
        gtk_widget_destroy(menu_.get());  // disconnects the entries' handlers before `this` goes
    }

    bool mit_bild() const override { return bild_; }

private:
    GtkStatusIcon* ersatzbild(AppIndicator* a) override {
        if (eigenes_) return std::exchange(eigenes_, nullptr);  // made while waiting: the indicator takes it
        if (xembed_tray_da()) return eltern_klasse->fallback(a);
        warten();
        return nullptr;
    }

    // Watches the root window for a tray announcing itself (X11 only; elsewhere no XEmbed tray).
    void warten() {
        Display* x = x_anzeige();
        if (wurzel_ || !x) return;
        wurzel_ = gdk_screen_get_root_window(gdk_screen_get_default());
        manager_ = XInternAtom(x, "MANAGER", False);
        auswahl_ = tray_auswahl(x);
        gdk_window_add_filter(wurzel_, wurzel_meldung, this);
    }

    void nicht_mehr_warten() {
        if (wurzel_) gdk_window_remove_filter(wurzel_, wurzel_meldung, this);
        wurzel_ = nullptr;
        if (leerlauf_) g_source_remove(std::exchange(leerlauf_, 0u));
    }

    static GdkFilterReturn wurzel_meldung(GdkXEvent* roh, GdkEvent*, gpointer selbst) {
        auto* l = static_cast<LeisteAyatana*>(selbst);
        const auto* e = static_cast<const XEvent*>(roh);
        // Handled from the main loop, not inside GDK's event filter.
        if (e->type == ClientMessage && e->xclient.message_type == l->manager_ &&
            static_cast<Atom>(e->xclient.data.l[1]) == l->auswahl_ && !l->leerlauf_)
            l->leerlauf_ = g_idle_add(tray_erschienen, l);
        return GDK_FILTER_CONTINUE;
    }

    static gboolean tray_erschienen(gpointer selbst) {
        auto* l = static_cast<LeisteAyatana*>(selbst);
        l->leerlauf_ = 0;
        if (l->wurzel_) {
            l->nicht_mehr_warten();  // leerlauf_ is 0 already: the source ends by returning
            // Still no panel host: the indicator's own stand-in, kept here until a host appears.
            if (!l->verbunden_) l->eigenes_ = eltern_klasse->fallback(l->anzeiger_.get());
        }
        return G_SOURCE_REMOVE;
    }

    static void verbunden(AppIndicator*, gboolean ja, gpointer selbst) {
        auto* l = static_cast<LeisteAyatana*>(selbst);
        l->verbunden_ = ja;
        if (ja) {
            l->nicht_mehr_warten();
            l->eigenes_ersatzbild_weg();
        }
    }

    void eigenes_ersatzbild_weg() {
        if (eigenes_) eltern_klasse->unfallback(anzeiger_.get(), std::exchange(eigenes_, nullptr));
    }

    static void ausloesen(GtkMenuItem*, gpointer ziel) { (*static_cast<std::function<void()>*>(ziel))(); }

    GtkWidget* eintrag(const char* titel, std::function<void()>* aktion) {
        GtkWidget* e = gtk_menu_item_new_with_label(titel);
        g_signal_connect(e, "activate", G_CALLBACK(ausloesen), aktion);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), e);
        return e;
    }

    void menue_bauen() {
        menu_.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
        kuerzel_.reset(gtk_accel_group_new());
        gtk_menu_set_accel_group(GTK_MENU(menu_.get()), kuerzel_.get());
        eintrag("Fenster öffnen", &menue_.fenster_zeigen);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), gtk_separator_menu_item_new());
        GtkWidget* ende = eintrag("Beenden", &menue_.beenden);
        gtk_widget_add_accelerator(ende, "activate", kuerzel_.get(), GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
        gtk_widget_show_all(menu_.get());
    }

    // Declared before the widgets that point at them: destroyed after them.
    Leistenmenue menue_;
    bool bild_ = false;
    GObjekt<GDBusConnection> bus_;  // none without a session bus: the item then waits unseen
    GObjekt<GtkAccelGroup> kuerzel_;
    GObjekt<GtkWidget> menu_;
    GObjekt<AppIndicator> anzeiger_;
    // Waiting for an XEmbed tray: the root window watched and the atoms of the announcement.
    GdkWindow* wurzel_ = nullptr;
    Atom manager_ = None, auswahl_ = None;
    guint leerlauf_ = 0;  // the pending hand-over to the main loop after an announcement
    GtkStatusIcon* eigenes_ = nullptr;  // a stand-in made here while the indicator had none
    bool verbunden_ = false;            // registered with a panel host
};

}  // namespace

std::unique_ptr<Leiste> desktop::leiste_anlegen(const fs::path& bild, Leistenmenue menue) {
    if (!gtk_starten()) throw std::runtime_error("kein Bildschirm erreichbar");
    return std::make_unique<LeisteAyatana>(bild, std::move(menue));
}

bool desktop::leistenwirt_da() { return watcher_da() || xembed_tray_da(); }

}  // namespace orvane
