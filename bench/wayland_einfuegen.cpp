// Paste costs on the headless Wayland desktop: einfuegen from its call until wtype has sent the
// keystroke (clipboard through wl-paste/wl-copy, focus query, wtype with its pauses), focus in a
// native GTK text field. Prints figures, asserts nothing.
#include "delivery/einfuegen.hpp"
#include "plattform/anschluss.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/wayland/wayland.hpp"
#include "tests/hilfe/umgebung.hpp"
#include "tests/hilfe/wayland.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {
using namespace orvane;
using Uhr = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double hoechst(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

template <typename F>
void auf_arbeiter(F arbeit) {
    std::atomic<bool> fertig{false};
    std::thread t([&] {
        arbeit();
        fertig = true;
    });
    while (!fertig) hauptschleife_pumpen(std::chrono::milliseconds(1));
    t.join();
}

void einfuegen_kosten() {
    test::TempHeim heim;
    test::WaylandUmgebung umgebung;
    wayland::einfuegen_anschliessen(plattformwege());
    test::Hintergrundlauf fenster(test::unter_wayland({TEXTFENSTER, "feld"}));
    if (!fenster.warte_auf("bereit\n", 30)) {
        std::printf("Textfenster meldet sich nicht\n");
        return;
    }

    Einfuegewege& wege = _einfuegewege();
    const Einfuegewege echt = wege;
    Uhr::time_point beginn, gelesen, gesetzt, geprueft, gesendet;
    wege.lesen = [&] {
        auto t = echt.lesen();
        gelesen = Uhr::now();
        return t;
    };
    wege.setzen = [&](const std::string& s) {
        echt.setzen(s);
        gesetzt = Uhr::now();
    };
    wege.fokus = [&] {
        auto f = echt.fokus();
        geprueft = Uhr::now();
        return f;
    };
    wege.tastendruck = [&](bool terminal) {
        echt.tastendruck(terminal);
        gesendet = Uhr::now();
    };
    std::vector<double> gesamt, lesen, setzen, fokus, tasten;
    auto ms = [](Uhr::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (int i = 0; i < 25; ++i) {
        auf_arbeiter([&] {
            beginn = Uhr::now();
            einfuegen("Messung " + std::to_string(i) + " ");
        });
        gesamt.push_back(ms(gesendet - beginn));
        lesen.push_back(ms(gelesen - beginn));
        setzen.push_back(ms(gesetzt - gelesen));
        fokus.push_back(ms(geprueft - gesetzt));
        tasten.push_back(ms(gesendet - geprueft));
        hauptschleife_pumpen(std::chrono::milliseconds(50));
    }
    wege = echt;
    std::printf("einfuegen unter Wayland bis zum gesendeten Tastendruck: %.1f ms Median (höchstens %.1f ms)\n",
                median(gesamt), hoechst(gesamt));
    std::printf("  davon Ablage lesen %.1f, leeren+setzen %.1f, Fokusabfrage %.1f, wtype mit Pausen %.1f ms "
                "(Mediane)\n",
                median(lesen), median(setzen), median(fokus), median(tasten));
}

}  // namespace

int main() {
    orvane::plattform_anschliessen();
    einfuegen_kosten();
    return 0;
}
