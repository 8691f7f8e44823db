#include "plattform/linux/malgrund_cairo.hpp"

#include "basis/c_griff.hpp"
#include "plattform/desktop.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

using Layout = CGriff<PangoLayout, g_object_unref>;
using Schrift = CGriff<PangoFontDescription, pango_font_description_free>;

Layout text_layout(cairo_t* cr, const std::string& familie, const std::string& text, double px) {
    Layout l(pango_cairo_create_layout(cr));
    Schrift s(pango_font_description_new());
    pango_font_description_set_family(s.get(), familie.c_str());
    pango_font_description_set_absolute_size(s.get(), px * PANGO_SCALE);
    pango_layout_set_font_description(l.get(), s.get());
    pango_layout_set_text(l.get(), text.c_str(), -1);
    return l;
}

}  // namespace

void CairoMalgrund::ellipsenbogen(double mx, double my, double rx, double ry, double von, double bis) {
    cairo_save(cr_);
    cairo_translate(cr_, mx, my);
    cairo_scale(cr_, rx, ry);
    cairo_arc(cr_, 0.0, 0.0, 1.0, von, bis);
    cairo_restore(cr_);
}

void CairoMalgrund::strich(double linienbreite) {
    cairo_set_line_width(cr_, linienbreite);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr_);
}

Textmass CairoMalgrund::text_messen(const std::string& text, double px) {
    auto l = text_layout(cr_, schrift, text, px);
    PangoRectangle logisch;
    pango_layout_get_extents(l.get(), nullptr, &logisch);
    return {static_cast<double>(logisch.width) / PANGO_SCALE, static_cast<double>(logisch.height) / PANGO_SCALE};
}

void CairoMalgrund::text(const std::string& text, double px, double x, double y) {
    auto l = text_layout(cr_, schrift, text, px);
    cairo_new_path(cr_);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, l.get());
}

Raster desktop::bild_rastern(double breite, double hoehe, int skala, const std::function<void(Malgrund&)>& maler) {
    const int b = static_cast<int>(std::lround(breite * skala));
    const int h = static_cast<int>(std::lround(hoehe * skala));
    CGriff<cairo_surface_t, cairo_surface_destroy> flaeche(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, b, h));
    CGriff<cairo_t, cairo_destroy> cr(cairo_create(flaeche.get()));
    cairo_scale(cr.get(), skala, skala);
    CairoMalgrund ziel(cr.get(), breite, hoehe, "Sans");
    maler(ziel);
    cairo_surface_flush(flaeche.get());

    Raster r;
    r.breite = b;
    r.hoehe = h;
    r.pixel.resize(static_cast<std::size_t>(b) * static_cast<std::size_t>(h));
    const unsigned char* daten = cairo_image_surface_get_data(flaeche.get());
    const int zeile = cairo_image_surface_get_stride(flaeche.get());
    for (int y = 0; y < h; ++y) {
        const auto* z = reinterpret_cast<const std::uint32_t*>(daten + y * zeile);
        std::copy(z, z + b, r.pixel.begin() + static_cast<std::ptrdiff_t>(y) * b);
    }
    return r;
}

}  // namespace orvane
