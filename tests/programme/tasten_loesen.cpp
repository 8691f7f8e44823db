// Releases every key and pointer button that is down on the X server named by the argument: the
// server keeps a synthetic press after its sender is gone, and a shared test desktop outlives the
// test that pressed it.
#include "basis/c_griff.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    orvane::CGriff<Display, XCloseDisplay> d(XOpenDisplay(argv[1]));
    if (!d) {
        std::fprintf(stderr, "X-Server %s nicht erreichbar\n", argv[1]);
        return 1;
    }
    char tasten[32];
    XQueryKeymap(d.get(), tasten);
    for (int k = 8; k < 256; ++k)
        if (tasten[k / 8] & (1 << (k % 8))) XTestFakeKeyEvent(d.get(), static_cast<unsigned>(k), False, CurrentTime);
    Window wurzel, kind;
    int x, y, wx, wy;
    unsigned maske = 0;
    XQueryPointer(d.get(), DefaultRootWindow(d.get()), &wurzel, &kind, &x, &y, &wx, &wy, &maske);
    for (unsigned knopf = 1; knopf <= 5; ++knopf)
        if (maske & (Button1Mask << (knopf - 1))) XTestFakeButtonEvent(d.get(), knopf, False, CurrentTime);
    XSync(d.get(), False);
    return 0;
}
