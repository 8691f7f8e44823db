#pragma once
// Private to plattform/: what the pill's windows of both desktop backends share.
#include "plattform/pillenfenster.hpp"

#include <gtk/gtk.h>

#include <string>

namespace orvane {

// The family of the desktop's interface font ("Cantarell 11" → "Cantarell"); "Sans" without one.
std::string system_schrift();

// Clears the window to transparent and lets `maler` draw the pill on it.
void pille_zeichnen(cairo_t* cr, int breite, int hoehe, const std::string& schrift, const PillenMaler& maler);

// Sets up a new pill window: title, no decoration, fixed size, an RGBA visual where the screen has one.
void pillenfenster_einrichten(GtkWidget* fenster, int breite, int hoehe);

// Clicks go to the window below: an empty input region. The window must be realized.
void klicks_durchlassen(GtkWidget* fenster);

}  // namespace orvane
