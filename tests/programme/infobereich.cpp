// A stand-in for an XEmbed tray (the notification area of older panels): it takes the tray's
// selection on the default screen, announces itself on the root window as a real tray does (the
// MANAGER message), prints "bereit", then one line "andocken WINDOW" for every icon that asks to be
// docked. Ends when its standard input closes.
#include <X11/Xlib.h>

#include <cstdio>
#include <poll.h>
#include <string>
#include <unistd.h>

int main() {
    Display* x = XOpenDisplay(nullptr);
    if (!x) {
        std::fprintf(stderr, "kein X-Bildschirm\n");
        return 1;
    }
    const int bildschirm = DefaultScreen(x);
    const Window wurzel = RootWindow(x, bildschirm);
    const Atom auswahl = XInternAtom(x, ("_NET_SYSTEM_TRAY_S" + std::to_string(bildschirm)).c_str(), False);
    const Atom opcode = XInternAtom(x, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Window eigen = XCreateSimpleWindow(x, wurzel, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(x, auswahl, eigen, CurrentTime);
    if (XGetSelectionOwner(x, auswahl) != eigen) {
        std::fprintf(stderr, "Auswahl belegt\n");
        return 1;
    }
    XEvent m{};
    m.xclient.type = ClientMessage;
    m.xclient.window = wurzel;
    m.xclient.message_type = XInternAtom(x, "MANAGER", False);
    m.xclient.format = 32;
    m.xclient.data.l[0] = CurrentTime;
    m.xclient.data.l[1] = static_cast<long>(auswahl);
    m.xclient.data.l[2] = static_cast<long>(eigen);
    XSendEvent(x, wurzel, False, StructureNotifyMask, &m);
    XSync(x, False);
    std::printf("bereit\n");
    std::fflush(stdout);

    pollfd p[2] = {{ConnectionNumber(x), POLLIN, 0}, {0, POLLIN, 0}};
    for (;;) {
        while (XPending(x)) {
            XEvent e;
            XNextEvent(x, &e);
            // SYSTEM_TRAY_REQUEST_DOCK is opcode 0; the icon's window is the third value.
            if (e.type == ClientMessage && e.xclient.message_type == opcode && e.xclient.data.l[1] == 0) {
                std::printf("andocken 0x%lx\n", static_cast<unsigned long>(e.xclient.data.l[2]));
                std::fflush(stdout);
            }
        }
        if (::poll(p, 2, -1) < 0) break;
        if (p[1].revents) {
            char c;
            if (::read(0, &c, 1) <= 0) break;
        }
    }
    XCloseDisplay(x);
    return 0;
}
