#include "feedback/pille.hpp"

#include "feedback/overlay.hpp"
#include "plattform/c_griff.hpp"
#include "plattform/malgrund.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace orvane {
namespace {

constexpr double SCHRIFT_PX = 11.0;
constexpr double LUECKE = 6.0;

using Layout = CGriff<PangoLayout, g_object_unref>;
using Schrift = CGriff<PangoFontDescription, pango_font_description_free>;

void farbe_setzen(cairo_t* cr, Farbe f) { cairo_set_source_rgba(cr, f.rot, f.gruen, f.blau, f.alpha); }

Farbe weiss(double stufe, double alpha) { return {stufe, stufe, stufe, alpha}; }

// The drawing counts y upward from the bottom edge; cairo counts downward from the top.
struct Flaeche {
    cairo_t* cr;
    double h;
    double y(double y_unten) const { return h - y_unten; }

    // A rectangle with elliptical corners, given by its lower left corner; radii are clamped to
    // half the sides.
    void abgerundet(double x, double y_unten, double b, double hoehe, double r) const {
        const double rx = std::min(r, b / 2.0);
        const double ry = std::min(r, hoehe / 2.0);
        const double oben = y(y_unten + hoehe);
        const double pi = std::numbers::pi;
        cairo_new_sub_path(cr);
        ecke(x + b - rx, oben + ry, rx, ry, -pi / 2.0, 0.0);
        ecke(x + b - rx, oben + hoehe - ry, rx, ry, 0.0, pi / 2.0);
        ecke(x + rx, oben + hoehe - ry, rx, ry, pi / 2.0, pi);
        ecke(x + rx, oben + ry, rx, ry, pi, 1.5 * pi);
        cairo_close_path(cr);
    }

    void ecke(double mx, double my, double rx, double ry, double von, double bis) const {
        if (rx <= 0.0 || ry <= 0.0) {
            cairo_line_to(cr, mx, my);
            return;
        }
        cairo_save(cr);
        cairo_translate(cr, mx, my);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0.0, 0.0, 1.0, von, bis);
        cairo_restore(cr);
    }

    void linie(double x1, double y1, double x2, double y2, double breite) const {
        cairo_new_path(cr);
        cairo_set_line_width(cr, breite);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(cr, x1, y(y1));
        cairo_line_to(cr, x2, y(y2));
        cairo_stroke(cr);
    }
};

// A line of text in the system font at 11 points (pixels, as on a 1x screen).
Layout text_layout(cairo_t* cr, const char* schrift, const char* text) {
    Layout l(pango_cairo_create_layout(cr));
    Schrift s(pango_font_description_new());
    pango_font_description_set_family(s.get(), schrift);
    pango_font_description_set_absolute_size(s.get(), SCHRIFT_PX * PANGO_SCALE);
    pango_layout_set_font_description(l.get(), s.get());
    pango_layout_set_text(l.get(), text, -1);
    return l;
}

struct Groesse {
    double w;
    double h;
};

Groesse messen(PangoLayout* l) {
    PangoRectangle logisch;
    pango_layout_get_extents(l, nullptr, &logisch);
    return {static_cast<double>(logisch.width) / PANGO_SCALE, static_cast<double>(logisch.height) / PANGO_SCALE};
}

// Draws the text with its lower left corner at (x, y_unten).
void text_zeichnen(const Flaeche& f, PangoLayout* l, double x, double y_unten, Groesse g) {
    cairo_new_path(f.cr);
    cairo_move_to(f.cr, x, f.y(y_unten + g.h));
    pango_cairo_show_layout(f.cr, l);
}

void pause_zeichnen(Malgrund& ziel, const Flaeche& f, double breite, double mitte) {
    auto l = text_layout(f.cr, ziel.schrift, "Pause");
    const auto g = messen(l.get());
    double x = (breite - (MIKRO_B + LUECKE + g.w)) / 2.0;
    x += mikrofon_aus(ziel, x, mitte) + LUECKE;
    farbe_setzen(f.cr, weiss(1.0, 0.95));
    text_zeichnen(f, l.get(), x, mitte - g.h / 2.0, g);
}

void wort_zeichnen(const Malgrund& ziel, const Flaeche& f, Modus modus, double breite, double mitte) {
    const bool fehler = modus == Modus::fehler;
    farbe_setzen(f.cr, fehler ? Farbe{1.0, 0.55, 0.48, 0.98} : weiss(1.0, 0.95));
    auto l = text_layout(f.cr, ziel.schrift, fehler ? "Fehler" : "Kopiert");
    const auto g = messen(l.get());
    text_zeichnen(f, l.get(), (breite - g.w) / 2.0, mitte - g.h / 2.0, g);
}

void balken_zeichnen(const PillenView& v, const Flaeche& f, double breite, double hoehe, double mitte) {
    const bool denkt = v.modus == Modus::denkt;
    if (!denkt) farbe_setzen(f.cr, akzent(0.95));
    const double gesamt = BALKEN * BALKEN_B + (BALKEN - 1) * BALKEN_L;
    double x = (breite - gesamt) / 2.0;
    for (int i = 0; i < BALKEN; ++i) {
        double anteil = 0.0;
        if (denkt) {
            const double hell = lauflicht(i, v.phase);
            anteil = 0.14 + 0.7 * hell;
            farbe_setzen(f.cr, akzent(0.22 + 0.7 * hell));
        } else if (static_cast<std::size_t>(i) < v.werte.size()) {
            anteil = v.werte[static_cast<std::size_t>(i)];
        }
        const double h = (BALKEN_B + anteil * (hoehe - LUFT - BALKEN_B)) * BALKEN_SKALA;
        cairo_new_path(f.cr);
        f.abgerundet(x, mitte - h / 2.0, BALKEN_B, h, BALKEN_B / 2.0);
        cairo_fill(f.cr);
        x += BALKEN_B + BALKEN_L;
    }
}

}  // namespace

Farbe akzent(double alpha) { return {0.851, 0.467, 0.341, alpha}; }

PillenView::PillenView() : werte(BALKEN, 0.0) {}

void PillenView::drawRect(Malgrund& ziel) const {
    const Flaeche f{ziel.cr, ziel.hoehe};
    const double breite = ziel.breite;
    const double hoehe = ziel.hoehe;
    const double mitte = hoehe / 2.0;
    cairo_save(f.cr);
    farbe_setzen(f.cr, weiss(modus == Modus::pause ? 0.34 : 0.05, 0.92));
    cairo_new_path(f.cr);
    f.abgerundet(0.0, 0.0, breite, hoehe, hoehe / 2.0);
    cairo_fill(f.cr);
    switch (modus) {
        case Modus::pause: pause_zeichnen(ziel, f, breite, mitte); break;
        case Modus::kopiert:
        case Modus::fehler: wort_zeichnen(ziel, f, modus, breite, mitte); break;
        default: balken_zeichnen(*this, f, breite, hoehe, mitte); break;
    }
    cairo_restore(f.cr);
}

double mikrofon_aus(Malgrund& ziel, double x, double mitte) {
    const Flaeche f{ziel.cr, ziel.hoehe};
    farbe_setzen(f.cr, Farbe{ROT.rot, ROT.gruen, ROT.blau, 0.95});
    const double mx = x + MIKRO_B / 2.0;
    const double oben = mitte + MIKRO_H / 2.0;
    const double unten = mitte - MIKRO_H / 2.0;

    cairo_new_path(f.cr);
    f.abgerundet(mx - 2.3, oben - 8.0, 4.6, 8.0, 2.3);
    cairo_fill(f.cr);

    // The stirrup: the lower half circle around the capsule's lower end.
    const double bogen_y = oben - 8.0 + 1.6;
    const double radius = MIKRO_B / 2.0 - 0.7;
    cairo_new_path(f.cr);
    cairo_set_line_width(f.cr, 1.4);
    cairo_set_line_cap(f.cr, CAIRO_LINE_CAP_ROUND);
    cairo_arc(f.cr, mx, f.y(bogen_y), radius, 0.0, std::numbers::pi);
    cairo_stroke(f.cr);

    f.linie(mx, bogen_y - radius, mx, unten + 0.4, 1.4);
    f.linie(x - 1.2, unten - 0.4, x + MIKRO_B + 1.2, oben + 0.4, 1.7);
    return MIKRO_B;
}

Raster pille_rastern(const PillenView& view, int skala) {
    const int b = static_cast<int>(std::lround(PILLE_B * skala));
    const int h = static_cast<int>(std::lround(PILLE_H * skala));
    CGriff<cairo_surface_t, cairo_surface_destroy> flaeche(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, b, h));
    CGriff<cairo_t, cairo_destroy> cr(cairo_create(flaeche.get()));
    cairo_scale(cr.get(), skala, skala);
    Malgrund ziel{cr.get(), PILLE_B, PILLE_H};
    view.drawRect(ziel);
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

Rgba Raster::farbe(int x, int y) const {
    const std::uint32_t p = pixel.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(breite) + static_cast<std::size_t>(x));
    const int a = static_cast<int>(p >> 24);
    auto kanal = [&](int verschiebung) {
        const int v = static_cast<int>((p >> verschiebung) & 0xFF);
        return a == 0 ? 0 : std::min(255, (v * 255 + a / 2) / a);
    };
    return {kanal(16), kanal(8), kanal(0), a};
}

}  // namespace orvane
