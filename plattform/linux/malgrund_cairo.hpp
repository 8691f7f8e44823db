#pragma once
// Private to plattform/: the drawing target on a cairo context, text through Pango.
#include "plattform/malgrund.hpp"

#include <cairo.h>

namespace orvane {

class CairoMalgrund final : public Malgrund {
public:
    CairoMalgrund(cairo_t* cr, double breite, double hoehe, std::string schrift)
        : Malgrund(breite, hoehe, std::move(schrift)), cr_(cr) {}

    void sichern() override { cairo_save(cr_); }
    void zuruecksetzen() override { cairo_restore(cr_); }
    void farbe(double rot, double gruen, double blau, double alpha) override {
        cairo_set_source_rgba(cr_, rot, gruen, blau, alpha);
    }
    void pfad_neu() override { cairo_new_path(cr_); }
    void teilpfad_neu() override { cairo_new_sub_path(cr_); }
    void pfad_schliessen() override { cairo_close_path(cr_); }
    void gehe_zu(double x, double y) override { cairo_move_to(cr_, x, y); }
    void linie_zu(double x, double y) override { cairo_line_to(cr_, x, y); }
    void kreisbogen(double mx, double my, double r, double von, double bis) override {
        cairo_arc(cr_, mx, my, r, von, bis);
    }
    void ellipsenbogen(double mx, double my, double rx, double ry, double von, double bis) override;
    void fuellen() override { cairo_fill(cr_); }
    void strich(double linienbreite) override;
    Textmass text_messen(const std::string& text, double px) override;
    void text(const std::string& text, double px, double x, double y) override;

private:
    cairo_t* cr_;
};

}  // namespace orvane
