// The pill on Wayland: a layer surface (gtk-layer-shell) on the overlay layer, where a plain window
// can neither be placed nor kept above the others.
#include "plattform/wayland.hpp"

#include "plattform/c_griff.hpp"
#include "plattform/gtk_start.hpp"
#include "plattform/malgrund_cairo.hpp"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <cmath>
#include <string>

namespace orvane::wayland {
namespace {

using Region = CGriff<cairo_region_t, cairo_region_destroy>;

// The family of the desktop's interface font ("Cantarell 11" → "Cantarell"); "Sans" without one.
std::string system_schrift() {
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
    CGriff<gchar, g_free> halter(name);
    if (!name) return "Sans";
    CGriff<PangoFontDescription, pango_font_description_free> f(pango_font_description_from_string(name));
    const char* familie = pango_font_description_get_family(f.get());
    return familie && *familie ? familie : "Sans";
}

class Ebenenpille : public Pillenfenster {
public:
    Ebenenpille(double breite, double hoehe, double abstand_unten, PillenMaler maler)
        : breite_(static_cast<int>(std::lround(breite))),
          hoehe_(static_cast<int>(std::lround(hoehe))),
          maler_(std::move(maler)),
          schrift_(system_schrift()),
          fenster_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
        GtkWindow* w = GTK_WINDOW(fenster_);
        gtk_window_set_title(w, "Orvane");
        gtk_layer_init_for_window(w);
        gtk_layer_set_namespace(w, "orvane-pille");
        gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_OVERLAY);
        // Anchored to the bottom edge only: the compositor centres it horizontally.
        gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
        gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_BOTTOM, static_cast<int>(std::lround(abstand_unten)));
        gtk_layer_set_keyboard_mode(w, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
        gtk_window_set_decorated(w, FALSE);
        gtk_window_set_resizable(w, FALSE);
        gtk_widget_set_app_paintable(fenster_, TRUE);
        gtk_widget_set_size_request(fenster_, breite_, hoehe_);
        gtk_window_set_default_size(w, breite_, hoehe_);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(fenster_)))
            gtk_widget_set_visual(fenster_, rgba);
        g_signal_connect(fenster_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer selbst) -> gboolean {
                             static_cast<Ebenenpille*>(selbst)->zeichnen(cr);
                             return TRUE;
                         }),
                         this);
        gtk_widget_realize(fenster_);
        // Clicks go to the window below: an empty input region.
        Region leer(cairo_region_create());
        gtk_widget_input_shape_combine_region(fenster_, leer.get());
    }

    ~Ebenenpille() override { gtk_widget_destroy(fenster_); }
    Ebenenpille(const Ebenenpille&) = delete;
    Ebenenpille& operator=(const Ebenenpille&) = delete;

    // The overlay layer lies above every window already: nothing to raise.
    void nach_vorn() override { gtk_widget_show(fenster_); }
    void ausblenden() override { gtk_widget_hide(fenster_); }
    void neu_zeichnen() override { gtk_widget_queue_draw(fenster_); }

private:
    void zeichnen(cairo_t* cr) {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.0);
        cairo_paint(cr);
        cairo_restore(cr);
        CairoMalgrund ziel(cr, static_cast<double>(breite_), static_cast<double>(hoehe_), schrift_);
        maler_(ziel);
    }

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
