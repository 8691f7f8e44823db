#include "plattform/pillenfenster.hpp"

#include "basis/c_griff.hpp"
#include "plattform/desktop.hpp"
#include "plattform/linux/gtk_start.hpp"
#include "plattform/linux/pille_gtk.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <numbers>
#include <string>

namespace orvane {
namespace {

using Region = CGriff<cairo_region_t, cairo_region_destroy>;

// A popup (override-redirect) window: the window manager neither decorates, focuses nor moves it,
// and it shows on every workspace.
class GtkPillenfenster : public Pillenfenster {
public:
    GtkPillenfenster(double breite, double hoehe, double abstand_unten, PillenMaler maler)
        : breite_(static_cast<int>(std::lround(breite))),
          hoehe_(static_cast<int>(std::lround(hoehe))),
          maler_(std::move(maler)),
          schrift_(system_schrift()),
          fenster_(gtk_window_new(GTK_WINDOW_POPUP)) {
        GtkWindow* w = GTK_WINDOW(fenster_);
        pillenfenster_einrichten(fenster_, breite_, hoehe_);
        gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        gtk_window_set_accept_focus(w, FALSE);
        gtk_window_set_focus_on_map(w, FALSE);
        gtk_window_set_keep_above(w, TRUE);
        gtk_window_set_skip_taskbar_hint(w, TRUE);
        gtk_window_set_skip_pager_hint(w, TRUE);
        platzieren(abstand_unten);

        g_signal_connect(fenster_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer selbst) -> gboolean {
                             static_cast<GtkPillenfenster*>(selbst)->zeichnen(cr);
                             return TRUE;
                         }),
                         this);
        g_signal_connect(fenster_, "composited-changed", G_CALLBACK(+[](GtkWidget*, gpointer selbst) {
                             static_cast<GtkPillenfenster*>(selbst)->form_setzen();
                         }),
                         this);
        gtk_widget_realize(fenster_);
        klicks_durchlassen(fenster_);
        form_setzen();
    }

    ~GtkPillenfenster() override { gtk_widget_destroy(fenster_); }
    GtkPillenfenster(const GtkPillenfenster&) = delete;
    GtkPillenfenster& operator=(const GtkPillenfenster&) = delete;

    void nach_vorn() override {
        gtk_widget_show(fenster_);
        gdk_window_raise(gtk_widget_get_window(fenster_));
        zeichnungen_ = 0;
    }

    void ausblenden() override { gtk_widget_hide(fenster_); }

    void neu_zeichnen() override {
        gtk_widget_queue_draw(fenster_);
        // Windows mapped later stack above an override-redirect window: lift it again now and then.
        if (++zeichnungen_ % 30 == 0 && gtk_widget_get_visible(fenster_))
            gdk_window_raise(gtk_widget_get_window(fenster_));
    }

private:
    void platzieren(double abstand_unten) {
        GdkDisplay* anzeige = gtk_widget_get_display(fenster_);
        GdkMonitor* monitor = gdk_display_get_primary_monitor(anzeige);
        if (!monitor) monitor = gdk_display_get_monitor(anzeige, 0);
        GdkRectangle r{0, 0, breite_, hoehe_};
        if (monitor) gdk_monitor_get_geometry(monitor, &r);
        const int x = r.x + static_cast<int>(std::lround((r.width - breite_) / 2.0));
        const int y = r.y + r.height - hoehe_ - static_cast<int>(std::lround(abstand_unten));
        gtk_window_move(GTK_WINDOW(fenster_), x, y);
    }

    // Without a compositor transparency does not show: cut the window to the capsule instead.
    void form_setzen() {
        if (gdk_screen_is_composited(gtk_widget_get_screen(fenster_))) {
            gtk_widget_shape_combine_region(fenster_, nullptr);
            return;
        }
        CGriff<cairo_surface_t, cairo_surface_destroy> maske(cairo_image_surface_create(CAIRO_FORMAT_A1, breite_, hoehe_));
        {
            CGriff<cairo_t, cairo_destroy> cr(cairo_create(maske.get()));
            const double r = hoehe_ / 2.0;
            cairo_new_sub_path(cr.get());
            cairo_arc(cr.get(), r, r, r, std::numbers::pi / 2.0, 1.5 * std::numbers::pi);
            cairo_arc(cr.get(), breite_ - r, r, r, -std::numbers::pi / 2.0, std::numbers::pi / 2.0);
            cairo_close_path(cr.get());
            cairo_fill(cr.get());
        }
        Region form(gdk_cairo_region_create_from_surface(maske.get()));
        gtk_widget_shape_combine_region(fenster_, form.get());
    }

    void zeichnen(cairo_t* cr) { pille_zeichnen(cr, breite_, hoehe_, schrift_, maler_); }

    int breite_;
    int hoehe_;
    PillenMaler maler_;
    std::string schrift_;
    GtkWidget* fenster_;
    unsigned zeichnungen_ = 0;
};

}  // namespace

std::unique_ptr<Pillenfenster> desktop::pillenfenster_oeffnen(double breite, double hoehe, double abstand_unten,
                                                              PillenMaler maler) {
    if (!gtk_starten()) return std::make_unique<PillenfensterOhneAnzeige>();
    return std::make_unique<GtkPillenfenster>(breite, hoehe, abstand_unten, std::move(maler));
}

namespace {

class GtkPillenanzeige final : public Pillenanzeige {
public:
    std::unique_ptr<Pillenfenster> oeffnen(double breite, double hoehe, double abstand_unten,
                                           PillenMaler maler) override {
        return desktop::pillenfenster_oeffnen(breite, hoehe, abstand_unten, std::move(maler));
    }
};

}  // namespace

std::shared_ptr<Pillenanzeige> desktop::pillenanzeige_anlegen() { return std::make_shared<GtkPillenanzeige>(); }

}  // namespace orvane
