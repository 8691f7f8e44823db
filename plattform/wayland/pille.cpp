// The pill on Wayland: a layer surface (gtk-layer-shell) on the overlay layer, where a plain window
// can neither be placed nor kept above the others.
#include "plattform/wayland/wayland.hpp"

#include "plattform/linux/gtk_start.hpp"
#include "plattform/linux/pille_gtk.hpp"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <cmath>
#include <string>

namespace orvane::wayland {
namespace {

class Ebenenpille : public Pillenfenster {
public:
    Ebenenpille(double breite, double hoehe, double abstand_unten, PillenMaler maler)
        : breite_(static_cast<int>(std::lround(breite))),
          hoehe_(static_cast<int>(std::lround(hoehe))),
          maler_(std::move(maler)),
          schrift_(system_schrift()),
          fenster_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
        GtkWindow* w = GTK_WINDOW(fenster_);
        pillenfenster_einrichten(fenster_, breite_, hoehe_);
        gtk_layer_init_for_window(w);
        gtk_layer_set_namespace(w, "orvane-pille");
        gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_OVERLAY);
        // Anchored to the bottom edge only: the compositor centres it horizontally.
        gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
        gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_BOTTOM, static_cast<int>(std::lround(abstand_unten)));
        gtk_layer_set_keyboard_mode(w, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
        g_signal_connect(fenster_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer selbst) -> gboolean {
                             static_cast<Ebenenpille*>(selbst)->zeichnen(cr);
                             return TRUE;
                         }),
                         this);
        gtk_widget_realize(fenster_);
        klicks_durchlassen(fenster_);
    }

    ~Ebenenpille() override { gtk_widget_destroy(fenster_); }
    Ebenenpille(const Ebenenpille&) = delete;
    Ebenenpille& operator=(const Ebenenpille&) = delete;

    // The overlay layer lies above every window already: nothing to raise.
    void nach_vorn() override { gtk_widget_show(fenster_); }
    void ausblenden() override { gtk_widget_hide(fenster_); }
    void neu_zeichnen() override { gtk_widget_queue_draw(fenster_); }

private:
    void zeichnen(cairo_t* cr) { pille_zeichnen(cr, breite_, hoehe_, schrift_, maler_); }

    int breite_;
    int hoehe_;
    PillenMaler maler_;
    std::string schrift_;
    GtkWidget* fenster_;
};

}  // namespace

bool ebenen_da() {
    if (!gtk_starten()) return false;
    GdkDisplay* anzeige = gdk_display_get_default();
    return anzeige && GDK_IS_WAYLAND_DISPLAY(anzeige) && gtk_layer_is_supported();
}

std::unique_ptr<Pillenfenster> pillenfenster_oeffnen(double breite, double hoehe, double abstand_unten,
                                                     PillenMaler maler) {
    if (!ebenen_da()) return std::make_unique<PillenfensterOhneAnzeige>();
    return std::make_unique<Ebenenpille>(breite, hoehe, abstand_unten, std::move(maler));
}

}  // namespace orvane::wayland
