#include "plattform/leiste.hpp"
#include "plattform/desktop.hpp"

#include "plattform/c_griff.hpp"
#include "plattform/linux/gtk_start.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <stdexcept>
#include <system_error>

namespace orvane {
namespace {

namespace fs = std::filesystem;

template <typename T>
using GObjekt = CGriff<T, g_object_unref>;

const char* const KENNUNG = "com.kestrune.orvane";

class LeisteAyatana final : public Leiste {
public:
    LeisteAyatana(const fs::path& bild, Leistenmenue menue) : menue_(std::move(menue)) {
        // The session bus is opened here, before the item asks for it in the background: with the
        // background request alone the item now and then got no usable connection on a busy
        // machine (a GLib critical in g_dbus_proxy_new) and never registered with the panel.
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        std::error_code ec;
        bild_ = fs::is_regular_file(bild, ec);
        anzeiger_.reset(app_indicator_new(KENNUNG, bild_ ? bild.stem().c_str() : "",
                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
        if (!anzeiger_) throw std::runtime_error("Statussymbol ließ sich nicht anlegen");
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
        gtk_widget_destroy(menu_.get());  // disconnects the entries' handlers before `this` goes
    }

    bool mit_bild() const override { return bild_; }

private:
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
};

}  // namespace

std::unique_ptr<Leiste> desktop::leiste_anlegen(const fs::path& bild, Leistenmenue menue) {
    if (!gtk_starten()) throw std::runtime_error("kein Bildschirm erreichbar");
    return std::make_unique<LeisteAyatana>(bild, std::move(menue));
}

}  // namespace orvane
