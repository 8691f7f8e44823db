#include "plattform/tastatur.hpp"
#include "plattform/desktop.hpp"

#include "basis/c_griff.hpp"
#include "plattform/eigentasten.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>

namespace orvane {

// ---- the X11 listener ---------------------------------------------------------------------------

namespace {

using Anzeige = CGriff<Display, XCloseDisplay>;

static_assert(XK_Escape == KEYSYM_ESCAPE && XK_space == KEYSYM_LEER && XK_v == KEYSYM_V && XK_V == KEYSYM_V_GROSS);

Tastenbild bild_von(KeySym sym) {
    switch (sym) {
    case XK_Shift_L:
        return {FLAGGE_UMSCHALT | FLAGGE_UMSCHALT_L, {}};
    case XK_Shift_R:
        return {FLAGGE_UMSCHALT | FLAGGE_UMSCHALT_R, {}};
    case XK_Control_L:
        return {FLAGGE_CONTROL | FLAGGE_CONTROL_L, {}};
    case XK_Control_R:
        return {FLAGGE_CONTROL | FLAGGE_CONTROL_R, {}};
    case XK_Alt_L:
    case XK_Meta_L:
        return {FLAGGE_ALT | FLAGGE_ALT_L, {}};
    case XK_Alt_R:
    case XK_Meta_R:
        return {FLAGGE_ALT | FLAGGE_ALT_R, {}};
    case XK_Super_L:
    case XK_Hyper_L:
        return {FLAGGE_SUPER | FLAGGE_SUPER_L, {}};
    case XK_Super_R:
    case XK_Hyper_R:
        return {FLAGGE_SUPER | FLAGGE_SUPER_R, {}};
    case 0x100811D0:  // XF86XK_Fn, whose macro does not survive the header
        return {FLAGGE_FN, {}};
    default:
        return {0, Taste::x(static_cast<std::uint32_t>(sym))};
    }
}

// The trigger key table names plain keys by these keysyms.
static_assert(XK_F1 == 0xffbe && XK_F11 == 0xffc8 && XK_F24 == 0xffd5 && XK_Pause == 0xff13 &&
              XK_Scroll_Lock == 0xff14 && XK_Print == 0xff61 && XK_Insert == 0xff63 && XK_Delete == 0xffff &&
              XK_Home == 0xff50 && XK_End == 0xff57 && XK_Prior == 0xff55 && XK_Next == 0xff56 && XK_Menu == 0xff67);

int xtest_tastatur(Display* d) {
    int anzahl = 0;
    const CGriff<XIDeviceInfo, XIFreeDeviceInfo> geraete(XIQueryDevice(d, XIAllDevices, &anzahl));
    for (int i = 0; geraete && i < anzahl; ++i)
        if (std::strcmp(geraete.get()[i].name, "Virtual core XTEST keyboard") == 0) return geraete.get()[i].deviceid;
    return -1;
}

class XMithoerer final : public Mithoerer {
public:
    explicit XMithoerer(Tastenempfang empfang) : empfang_(std::move(empfang)) {
        anzeige_.reset(XOpenDisplay(nullptr));
        if (!anzeige_) throw TastaturFehlt("kein X-Bildschirm erreichbar");
        Display* d = anzeige_.get();
        int ereignis = 0, fehler = 0;
        // A client that announces XInput 2.0 or 2.1 gets no raw events while another client grabs
        // the keyboard (window switchers, menus, screen lockers): a release would go missing.
        int haupt = 2, neben = 2;
        if (!XQueryExtension(d, "XInputExtension", &opcode_, &ereignis, &fehler) ||
            XIQueryVersion(d, &haupt, &neben) != Success || haupt < 2)
            throw TastaturFehlt("der X-Bildschirm bietet kein XInput 2");
        xtest_ = xtest_tastatur(d);
        int klein = 8, gross = 255;
        XDisplayKeycodes(d, &klein, &gross);
        for (int k = klein; k <= gross && k < static_cast<int>(bilder_.size()); ++k)
            bilder_[static_cast<size_t>(k)] = bild_von(XkbKeycodeToKeysym(d, static_cast<KeyCode>(k), 0, 0));
    }

    ~XMithoerer() override {
        if (quelle_ != 0) g_source_remove(quelle_);
        nutzer_tasten().ende();
        eigene_tasten().vergessen();
    }

    void einschalten() override {
        Display* d = anzeige_.get();
        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> maske{};
        XISetMask(maske.data(), XI_RawKeyPress);
        XISetMask(maske.data(), XI_RawKeyRelease);
        XIEventMask auswahl{XIAllMasterDevices, static_cast<int>(maske.size()), maske.data()};
        XISelectEvents(d, DefaultRootWindow(d), &auswahl, 1);
        if (!eingeschaltet_) vorbelegen();
        XFlush(d);
        if (quelle_ == 0)
            quelle_ = g_unix_fd_add(ConnectionNumber(d), G_IO_IN, [](gint, GIOCondition, gpointer selbst) -> gboolean {
                static_cast<XMithoerer*>(selbst)->leeren();
                return G_SOURCE_CONTINUE;
            }, this);
        eingeschaltet_ = true;
        leeren();
    }

    bool eingeschaltet() const override { return eingeschaltet_; }

private:
    void vorbelegen() {
        char tasten[32];
        XQueryKeymap(anzeige_.get(), tasten);
        for (unsigned k = 0; k < 256; ++k)
            if (tasten[k / 8] & (1 << (k % 8))) stand_.vorbelegen(k, bilder_[k]);
        nutzer_tasten().melden(stand_.unten());
        eigene_tasten().vergessen();
    }

    // Xlib may have read events into its queue already, so drain the queue, not the socket.
    void leeren() {
        Display* d = anzeige_.get();
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode_ || !XGetEventData(d, &e.xcookie))
                continue;
            const auto* roh = static_cast<const XIRawEvent*>(e.xcookie.data);
            const int typ = e.xcookie.evtype;
            const unsigned taste = static_cast<unsigned>(roh->detail);
            const bool unten = typ == XI_RawKeyPress;
            const bool eigen = roh->sourceid == xtest_ && eigene_tasten().abhaken(taste, unten);
            XFreeEventData(d, &e.xcookie);
            if (eigen || taste >= bilder_.size()) continue;
            Ereignisart art{};
            Tastenereignis ereignis;
            const bool melden = unten ? stand_.druecken(taste, bilder_[taste], art, ereignis)
                                      : stand_.loslassen(taste, bilder_[taste], art, ereignis);
            nutzer_tasten().melden(stand_.unten());
            if (melden) empfang_(art, ereignis);
        }
    }

    Tastenempfang empfang_;
    Anzeige anzeige_;
    int opcode_ = 0;
    int xtest_ = -1;
    std::array<Tastenbild, 256> bilder_{};
    Tastenstand stand_;
    guint quelle_ = 0;
    bool eingeschaltet_ = false;
};

}  // namespace

std::unique_ptr<Mithoerer> desktop::mithoerer_anlegen(Tastenempfang empfang) {
    return std::make_unique<XMithoerer>(std::move(empfang));
}

}  // namespace orvane
