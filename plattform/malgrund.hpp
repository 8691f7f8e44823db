#pragma once
// Private to the pill's window and drawing: the cairo context of one drawing pass.
#include <cairo.h>

namespace orvane {

struct Malgrund {
    cairo_t* cr;
    double breite;
    double hoehe;
    const char* schrift = "Sans";  // family of the desktop's interface font
};

}  // namespace orvane
