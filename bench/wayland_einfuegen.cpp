// Paste costs on the headless Wayland desktop, focus in a native GTK text field: einfuegen from its
// call until the field itself reports the pasted text (its "changed" signal, printed by the window),
// and the steps up to the end of the keystroke run. Prints figures, asserts nothing.
#include "bench/einfuege_schritte.hpp"
#include "plattform/anschluss.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/wayland/wayland.hpp"
#include "tests/hilfe/umgebung.hpp"
#include "tests/hilfe/wayland.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace orvane;
using bench::Uhr;

// Watches the window's output on a thread of its own and notes when `erwartet` first appears
// after the output's current end (the window prints a line on every change of the field).
class Feldwache {
public:
    Feldwache(test::Hintergrundlauf& fenster, std::string erwartet)
        : fenster_(fenster), erwartet_(std::move(erwartet)), ab_(fenster.aus().size()) {
        t_ = std::thread([this] { wachen(); });
    }
    ~Feldwache() {
        ende_ = true;
        if (t_.joinable()) t_.join();
    }
    Feldwache(const Feldwache&) = delete;
    Feldwache& operator=(const Feldwache&) = delete;

    // When the field reported the text; empty when it did not within 5 s.
    std::optional<Uhr::time_point> warten() {
        if (t_.joinable()) t_.join();
        return gesehen_;
    }

private:
    void wachen() {
        const auto grenze = Uhr::now() + std::chrono::seconds(5);
        while (!ende_ && Uhr::now() < grenze) {
            if (fenster_.aus().find(erwartet_, ab_) != std::string::npos) {
                gesehen_ = Uhr::now();
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    test::Hintergrundlauf& fenster_;
    const std::string erwartet_;
    const size_t ab_;
    std::atomic<bool> ende_{false};
    std::optional<Uhr::time_point> gesehen_;
    std::thread t_;
};

void einfuegen_kosten() {
    test::TempHeim heim;
    test::WaylandUmgebung umgebung;
    wayland::einfuegen_anschliessen(plattformwege());
    test::Hintergrundlauf fenster(test::unter_wayland({TEXTFENSTER, "feld"}));
    if (!fenster.warte_auf("bereit\n", 30)) {
        std::printf("Textfenster meldet sich nicht\n");
        return;
    }

    bench::Schrittuhr uhr;
    std::vector<double> im_feld;
    int verfehlt = 0;
    for (int i = 0; i < 21; ++i) {
        const std::string text = "Messung " + std::to_string(i) + " ";
        Feldwache wache(fenster, text + "\n");
        uhr.einfuegen_messen(text);
        const std::optional<Uhr::time_point> gesehen = wache.warten();
        if (gesehen) {
            im_feld.push_back(bench::ms(*gesehen - uhr.beginn));
        } else {
            ++verfehlt;
        }
        hauptschleife_pumpen(std::chrono::milliseconds(50));
    }
    if (!im_feld.empty())
        std::printf("einfuegen unter Wayland bis zur Meldung des Feldes: %.1f ms Median, %.1f ms p90 "
                    "(höchstens %.1f ms, %zu Läufe)\n",
                    bench::median(im_feld), bench::p90(im_feld), bench::hoechst(im_feld), im_feld.size());
    if (verfehlt > 0) std::printf("  %d Einfügungen kamen nicht im Feld an\n", verfehlt);
    uhr.drucken("unter Wayland bis zum Ende des Tastendrucks", "Tastendruck");
}

}  // namespace

int main() {
    orvane::plattform_anschliessen();
    einfuegen_kosten();
    return 0;
}
