// One overlay tick including the drawing of the pill: the tick alone (window without display),
// the drawing of each mode off screen, and the real window under Xvfb with a compositor, where a
// tick's cost is the process's CPU time per tick.
#include "basis/ausgabe.hpp"
#include "feedback/overlay.hpp"
#include "plattform/anschluss.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/pillenfenster.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

using namespace orvane;
using Uhr = std::chrono::steady_clock;

namespace {

template <typename F>
double median_us(int n, F f) {
    std::vector<double> zeiten;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Uhr::now();
        f();
        zeiten.push_back(std::chrono::duration<double, std::micro>(Uhr::now() - t0).count());
    }
    std::sort(zeiten.begin(), zeiten.end());
    return zeiten[zeiten.size() / 2];
}

double cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main() {
    orvane::plattform_anschliessen();
    test::TempHeim heim;
    {
        Overlay o([] { return -20.0; }, std::make_unique<PillenfensterOhneAnzeige>());
        o.zeigen();
        zeile(format("tick without drawing, \"hoert\": median %.2f µs", median_us(5000, [&] { o.takt(); })));
    }
    for (Modus m : {Modus::hoert, Modus::pause, Modus::denkt, Modus::kopiert, Modus::fehler}) {
        Overlay o([] { return -20.0; }, std::make_unique<PillenfensterOhneAnzeige>());
        o.zeigen();
        o.modus = m;
        // The off-screen drawing also makes a new image surface and copies its pixels out.
        for (int skala : {1, 2})
            zeile(format("tick with drawing off screen, \"%s\", %dx: median %.1f µs",
                         std::string(modus_name(m)).c_str(), skala, median_us(500, [&] {
                             o.halten = 0;
                             o.takt();
                             (void)pille_rastern(o.view, skala);
                         })));
    }

    test::x_server();
    test::compositor();
    for (Modus m : {Modus::hoert, Modus::denkt, Modus::pause}) {
        Overlay o([] { return -20.0; });
        o.zeigen();
        o.modus = m;
        hauptschleife_pumpen(std::chrono::milliseconds(300));
        const int ticks0 = static_cast<int>(o.view.phase / PHASEN_SCHRITT + 0.5);
        const double c0 = cpu_s();
        const auto t0 = Uhr::now();
        Zeitgeber ende(std::chrono::milliseconds(3000), [] {
            hauptschleife_beenden();
            return false;
        });
        hauptschleife_laufen();
        const double cpu = cpu_s() - c0;
        const double wand = std::chrono::duration<double>(Uhr::now() - t0).count();
        const int ticks = static_cast<int>(o.view.phase / PHASEN_SCHRITT + 0.5) - ticks0;
        zeile(format("real window under Xvfb + xcompmgr, \"%s\": %d ticks in %.2f s (%.1f per second), "
                     "process CPU %.0f µs per tick",
                     std::string(modus_name(m)).c_str(), ticks, wand, ticks / wand, cpu / ticks * 1e6));
        o.modus = Modus::keiner;
        hauptschleife_pumpen(std::chrono::milliseconds(100));
    }
}
