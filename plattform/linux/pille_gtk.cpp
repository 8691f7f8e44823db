#include "plattform/linux/pille_gtk.hpp"

#include "basis/c_griff.hpp"
#include "plattform/linux/malgrund_cairo.hpp"

namespace orvane {

std::string system_schrift() {
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
    CGriff<gchar, g_free> halter(name);
    if (!name) return "Sans";
    CGriff<PangoFontDescription, pango_font_description_free> f(pango_font_description_from_string(name));
    const char* familie = pango_font_description_get_family(f.get());
    return familie && *familie ? familie : "Sans";
}

void pille_zeichnen(cairo_t* cr, int breite, int hoehe, const std::string& schrift, const PillenMaler& maler) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.0);
    cairo_paint(cr);
    cairo_restore(cr);
    CairoMalgrund ziel(cr, static_cast<double>(breite), static_cast<double>(hoehe), schrift);
    maler(ziel);
}

void pillenfenster_einrichten(GtkWidget* fenster, int breite, int hoehe) {
    GtkWindow* w = GTK_WINDOW(fenster);
    gtk_window_set_title(w, "Orvane");
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_resizable(w, FALSE);
    gtk_widget_set_app_paintable(fenster, TRUE);
    gtk_widget_set_size_request(fenster, breite, hoehe);
    gtk_window_set_default_size(w, breite, hoehe);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(fenster))) gtk_widget_set_visual(fenster, rgba);
}

void klicks_durchlassen(GtkWidget* fenster) {
    CGriff<cairo_region_t, cairo_region_destroy> leer(cairo_region_create());
    gtk_widget_input_shape_combine_region(fenster, leer.get());
}

}  // namespace orvane
