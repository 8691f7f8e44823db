#include "plattform/rechte.hpp"
#include "plattform/desktop.hpp"

#include "basis/c_griff.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>

namespace orvane {
namespace {

using Anzeige = CGriff<Display, XCloseDisplay>;
using Schleife = CGriff<pa_mainloop, pa_mainloop_free>;
using Kontext = CGriff<pa_context, pa_context_unref>;
using Vorgang = CGriff<pa_operation, pa_operation_unref>;

constexpr auto TON_GRENZE = std::chrono::milliseconds(1500);

struct Tonfrage {
    bool fertig = false;
    std::string quelle;
    bool gefunden = false;
};

}  // namespace

static bool xinput_da() {
    Anzeige d(XOpenDisplay(nullptr));
    if (!d) return false;
    int opcode = 0, ereignis = 0, fehler = 0, haupt = 2, neben = 0;
    return XQueryExtension(d.get(), "XInputExtension", &opcode, &ereignis, &fehler) &&
           XIQueryVersion(d.get(), &haupt, &neben) == Success && haupt >= 2;
}

static bool xtest_da() {
    Anzeige d(XOpenDisplay(nullptr));
    if (!d) return false;
    int ereignis = 0, fehler = 0, haupt = 0, neben = 0;
    return XTestQueryExtension(d.get(), &ereignis, &fehler, &haupt, &neben);
}

bool desktop::recht_mikrofon() {
    Schleife schleife(pa_mainloop_new());
    if (!schleife) return false;
    Kontext k(pa_context_new(pa_mainloop_get_api(schleife.get()), "Orvane"));
    if (!k || pa_context_connect(k.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    const auto ende = std::chrono::steady_clock::now() + TON_GRENZE;
    auto drehen = [&]() {
        auto rest = std::chrono::duration_cast<std::chrono::microseconds>(ende - std::chrono::steady_clock::now());
        if (rest.count() <= 0) return false;
        if (pa_mainloop_prepare(schleife.get(), static_cast<int>(rest.count())) < 0) return false;
        if (pa_mainloop_poll(schleife.get()) < 0) return false;
        return pa_mainloop_dispatch(schleife.get()) >= 0;
    };
    for (;;) {
        pa_context_state_t s = pa_context_get_state(k.get());
        if (s == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(s) || !drehen()) return false;
    }
    Tonfrage frage;
    Vorgang info(pa_context_get_server_info(
        k.get(),
        [](pa_context*, const pa_server_info* i, void* d) {
            auto* f = static_cast<Tonfrage*>(d);
            if (i && i->default_source_name) f->quelle = i->default_source_name;
            f->fertig = true;
        },
        &frage));
    while (info && !frage.fertig)
        if (!drehen()) break;
    if (frage.quelle.empty()) return false;
    frage.fertig = false;
    Vorgang quelle(pa_context_get_source_info_by_name(
        k.get(), frage.quelle.c_str(),
        [](pa_context*, const pa_source_info* i, int letzte, void* d) {
            auto* f = static_cast<Tonfrage*>(d);
            if (i) f->gefunden = true;
            if (letzte != 0) f->fertig = true;
        },
        &frage));
    while (quelle && !frage.fertig)
        if (!drehen()) break;
    pa_context_disconnect(k.get());
    return frage.gefunden;
}

namespace {

class X11Rechte final : public Desktoprechte {
public:
    bool eingabe() override { return xinput_da(); }
    bool tastendruck() override { return xtest_da(); }
    bool mikrofon() override { return desktop::recht_mikrofon(); }
    std::vector<std::string> wege() override { return {"X11: XInput 2", "X11: XTest", "Tonserver (PulseAudio)"}; }
};

}  // namespace

std::shared_ptr<Desktoprechte> desktop::rechte_anlegen() { return std::make_shared<X11Rechte>(); }

}  // namespace orvane
