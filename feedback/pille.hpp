#pragma once
// The pill's drawing: the capsule, the level bars, the running light, the words and the
// crossed-out microphone, drawn from the overlay's state. It decides nothing and changes nothing.
#include "feedback/modus.hpp"
#include "plattform/malgrund.hpp"

#include <cstdint>
#include <vector>

namespace orvane {

inline constexpr double PILLE_B = 118.0;
inline constexpr double PILLE_H = 30.0;
inline constexpr double ABSTAND_UNTEN = 16.0;
inline constexpr double BALKEN_B = 2.5;
inline constexpr double BALKEN_L = 4.0;
inline constexpr double BALKEN_SKALA = 0.95;
inline constexpr double LUFT = 12.0;
inline constexpr double MIKRO_B = 9.0;
inline constexpr double MIKRO_H = 15.0;

struct Farbe {
    double rot = 0.0;
    double gruen = 0.0;
    double blau = 0.0;
    double alpha = 1.0;
};

inline constexpr Farbe ROT{0.94, 0.35, 0.3, 1.0};

// The accent colour (#D97757) with the given alpha.
Farbe akzent(double alpha);

// The drawing state. Only the overlay's tick and `zeigen` write it, on the main thread.
class PillenView {
public:
    PillenView();
    // Draws the whole pill for the current state onto a PILLE_B × PILLE_H area.
    void drawRect(Malgrund& ziel) const;

    Modus modus = Modus::keiner;
    std::vector<double> werte;
    double phase = 0.0;
};

// Draws the crossed-out microphone with its left edge at `x`, vertically centred on `mitte`
// (y counted upward from the bottom), and answers its width, MIKRO_B.
double mikrofon_aus(Malgrund& ziel, double x, double mitte);

// The pill drawn off screen: `skala` pixels per point.
Raster pille_rastern(const PillenView& view, int skala = 1);

}  // namespace orvane
