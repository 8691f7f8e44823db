#pragma once
// The pill's window: a small borderless popup above all windows, on every workspace, never
// focused and click-through. It only shows, hides and redraws; what it shows comes from the
// drawing function given to it.
#include <functional>
#include <memory>

namespace orvane {

// The target of one drawing pass (plattform/malgrund.hpp).
class Malgrund;

class Pillenfenster {
public:
    virtual ~Pillenfenster() = default;
    // Shows the window above all others without activating it (orderFrontRegardless).
    virtual void nach_vorn() = 0;
    // Hides it (orderOut:).
    virtual void ausblenden() = 0;
    // Asks for a redraw of the whole window (setNeedsDisplay:).
    virtual void neu_zeichnen() = 0;
};

// The function that draws the window's content in window coordinates (origin top left).
using PillenMaler = std::function<void(Malgrund&)>;

// Where the pill's windows come from. One implementation per backend (a GTK popup on X11, a layer
// surface on Wayland), chosen once at start-up.
class Pillenanzeige {
public:
    virtual ~Pillenanzeige() = default;
    // As pillenfenster_oeffnen below.
    virtual std::unique_ptr<Pillenfenster> oeffnen(double breite, double hoehe, double abstand_unten,
                                                   PillenMaler maler) = 0;
};

// Builds the window (hidden) for the primary monitor of this moment: `breite` × `hoehe` pixels,
// centred horizontally, `abstand_unten` pixels above the monitor's bottom edge. Without a display
// it answers a window that shows nothing (PillenfensterOhneAnzeige). Main thread only.
std::unique_ptr<Pillenfenster> pillenfenster_oeffnen(double breite, double hoehe, double abstand_unten,
                                                     PillenMaler maler);

// The window where there is no display: it only remembers what it was asked to do.
class PillenfensterOhneAnzeige : public Pillenfenster {
public:
    void nach_vorn() override {
        sichtbar = true;
        ++nach_vorn_gerufen;
    }
    void ausblenden() override { sichtbar = false; }
    void neu_zeichnen() override { ++zeichnen_erbeten; }

    bool sichtbar = false;
    int nach_vorn_gerufen = 0;
    int zeichnen_erbeten = 0;
};

}  // namespace orvane
