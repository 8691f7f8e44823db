#pragma once
// The target of one drawing pass: the few path and text operations the pill needs, in window
// coordinates (origin top left, y downward). The desktop layer draws them with cairo and Pango.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvane {

struct Textmass {
    double breite = 0.0;
    double hoehe = 0.0;
};

class Malgrund {
public:
    Malgrund(double b, double h, std::string familie) : breite(b), hoehe(h), schrift(std::move(familie)) {}
    virtual ~Malgrund() = default;

    double breite;
    double hoehe;
    std::string schrift;  // family of the desktop's interface font

    virtual void sichern() = 0;
    virtual void zuruecksetzen() = 0;
    virtual void farbe(double rot, double gruen, double blau, double alpha) = 0;
    virtual void pfad_neu() = 0;
    virtual void teilpfad_neu() = 0;
    virtual void pfad_schliessen() = 0;
    virtual void gehe_zu(double x, double y) = 0;
    virtual void linie_zu(double x, double y) = 0;
    // An arc of the circle around (mx, my) from angle `von` to `bis` (radians, increasing).
    virtual void kreisbogen(double mx, double my, double r, double von, double bis) = 0;
    // The same on an ellipse with the radii rx and ry.
    virtual void ellipsenbogen(double mx, double my, double rx, double ry, double von, double bis) = 0;
    virtual void fuellen() = 0;
    // Strokes the path with round ends.
    virtual void strich(double linienbreite) = 0;
    // The logical size of one line of text at `px` pixels in `schrift`.
    virtual Textmass text_messen(const std::string& text, double px) = 0;
    // Draws one line of text with its logical top left corner at (x, y).
    virtual void text(const std::string& text, double px, double x, double y) = 0;
};

// One pixel, 0 to 255 per channel, not premultiplied.
struct Rgba {
    int r = 0;
    int g = 0;
    int b = 0;
    int a = 0;
};

// A drawing rendered off screen, rows from the top.
struct Raster {
    int breite = 0;
    int hoehe = 0;
    std::vector<std::uint32_t> pixel;  // premultiplied ARGB
    Rgba farbe(int x, int y) const;
};

// Renders `maler` onto a `breite` × `hoehe` area at `skala` pixels per unit. Throws
// std::runtime_error where there is no drawing library (a core built without the desktop layer).
Raster bild_rastern(double breite, double hoehe, int skala, const std::function<void(Malgrund&)>& maler);

}  // namespace orvane
