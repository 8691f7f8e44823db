// Keyboard and paste costs: the keyboard callback per key event, and einfuegen from its call to the
// paste keystroke posted (clipboard, focus query, keystroke with its two pauses). Prints figures,
// asserts nothing.
#include "basis/konfig.hpp"
#include "bench/einfuege_schritte.hpp"
#include "dictation/tasten.hpp"
#include "plattform/anschluss.hpp"
#include "plattform/fokus.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/tastendruck.hpp"
#include "plattform/zwischenablage.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
using namespace orvane;
using Uhr = std::chrono::steady_clock;

using bench::hoechst;
using bench::median;

class Leerlauf : public Diktatsteuerung {
public:
    void start() override { aufnahme = true; }
    void stop() override { aufnahme = false; }
    bool abbrechen() override { return false; }
    void verwerfen() override { aufnahme = false; }
    bool pause_um() override { return false; }
    bool laeuft() const override { return aufnahme; }
    bool ist_pausiert() const override { return false; }
    bool aufnahme = false;
};

void rueckruf_kosten() {
    Leerlauf s;
    Hoerzustand z(FLAGGE_CONTROL, s);
    Tastenstand stand;
    const Taste a = Taste::x(0x61);  // keysym of A
    const Tastenbild strg{FLAGGE_CONTROL, {}}, buchstabe{0, a};
    std::vector<double> roh, mit_stand;
    constexpr int N = 2000;
    for (int runde = 0; runde < 50; ++runde) {
        auto t0 = Uhr::now();
        for (int i = 0; i < N; ++i) {
            rueckruf(z, Ereignisart::flaggen, {Taste(), (i & 1) ? 0 : FLAGGE_CONTROL});
            rueckruf(z, Ereignisart::taste_unten, {(i & 1) ? ESC : a, 0});
        }
        roh.push_back(std::chrono::duration<double, std::micro>(Uhr::now() - t0).count() / (2.0 * N));
        auto t1 = Uhr::now();
        for (int i = 0; i < N; ++i) {
            Ereignisart art{};
            Tastenereignis e;
            if (stand.druecken(37, strg, art, e)) rueckruf(z, art, e);
            if (stand.druecken(40, buchstabe, art, e)) rueckruf(z, art, e);
            if (stand.loslassen(40, buchstabe, art, e)) rueckruf(z, art, e);
            if (stand.loslassen(37, strg, art, e)) rueckruf(z, art, e);
        }
        mit_stand.push_back(std::chrono::duration<double, std::micro>(Uhr::now() - t1).count() / (4.0 * N));
    }
    std::printf("Rückruf je Tastenereignis: %.3f µs Median (höchstens %.3f µs)\n", median(roh), hoechst(roh));
    std::printf("Tastenstand + Rückruf je rohem Ereignis: %.3f µs Median (höchstens %.3f µs)\n", median(mit_stand),
                hoechst(mit_stand));
}

void einfuegen_kosten() {
    test::TempHeim heim;
    test::sitzungsbus();
    test::x_server();
    int eingang[2];
    if (::pipe(eingang) != 0) return;
    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    posix_spawn_file_actions_adddup2(&aktionen, eingang[0], 0);
    posix_spawn_file_actions_addopen(&aktionen, 1, "/dev/null", 0, 0);
    char* argv[] = {const_cast<char*>(TEXTFENSTER), const_cast<char*>("feld"), nullptr};
    pid_t fenster = -1;
    posix_spawn(&fenster, TEXTFENSTER, &aktionen, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&aktionen);
    ::close(eingang[0]);
    hauptschleife_pumpen(std::chrono::milliseconds(2000));

    bench::Schrittuhr uhr;
    for (int i = 0; i < 25; ++i) {
        uhr.einfuegen_messen("Messung " + std::to_string(i) + " ");
        hauptschleife_pumpen(std::chrono::milliseconds(50));
    }
    uhr.drucken("bis zum gesendeten Tastendruck", "Tastendruck mit Pausen");
    ::close(eingang[1]);
    ::kill(fenster, SIGTERM);
    ::waitpid(fenster, nullptr, 0);
}

}  // namespace

int main() {
    orvane::plattform_anschliessen();
    rueckruf_kosten();
    einfuegen_kosten();
    return 0;
}
