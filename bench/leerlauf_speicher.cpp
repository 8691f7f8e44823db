// Where the idle memory of the running service lies: the real program on the test desktop (Xvfb +
// openbox, sound server, session bus), started from a terminal as a user starts it, left idle after
// "Bereit.". Prints RSS and PSS, the resident pages by mapping (each library, the anonymous memory
// split into main heap, allocator arenas of threads, thread stacks and the rest) and the process's
// threads. Prints figures, asserts nothing.
//
//   bench_leerlauf_speicher [waechter] [infobereich] [feld] [still] [alle] [warten]
//     waechter:    a stand-in tray watcher on the bus (else the tray item finds no panel host)
//     infobereich: a stand-in XEmbed tray on the X server (the item's stand-in icon is made)
//     feld:        a GTK window with a text field holds the focus (the accessibility bus is in use)
//     still:       sounds off in the settings
//     alle:        every mapping, however small
//     warten:      keep everything running after the figures; the figures again for every line read,
//                  until standard input closes
#include "basis/konfig.hpp"
#include "bench/speicherkarte.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace orvane;

namespace {

void schlafen(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

using speicherkarte::prozesse;

int programm_pid() { return speicherkarte::pid_von(SPRECHWERK_BIN); }

void zerlegen(int pid, bool alle_zeigen) {
    using namespace speicherkarte;
    const auto alle = abbildungen(pid);
    std::map<std::string, std::pair<long, long>> summe;
    long rss = 0, pss = 0;
    for (size_t i = 0; i < alle.size(); ++i) {
        auto& s = summe[art(alle, i)];
        s.first += alle[i].rss_kb;
        s.second += alle[i].pss_kb;
        rss += alle[i].rss_kb;
        pss += alle[i].pss_kb;
    }
    std::vector<std::pair<std::string, std::pair<long, long>>> reihe(summe.begin(), summe.end());
    std::sort(reihe.begin(), reihe.end(), [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
    std::printf("RSS %.1f MB  PSS %.1f MB  in %zu mappings\n", rss / 1024.0, pss / 1024.0, alle.size());
    long rest_rss = 0, rest_pss = 0;
    int gezeigt = 0;
    for (const auto& [name, w] : reihe) {
        if (alle_zeigen || (gezeigt < 40 && w.first >= 200)) {
            std::printf("  %8.1f kB RSS %8.1f kB PSS  %s\n", double(w.first), double(w.second), name.c_str());
            ++gezeigt;
        } else {
            rest_rss += w.first;
            rest_pss += w.second;
        }
    }
    std::printf("  %8.1f kB RSS %8.1f kB PSS  (the rest, %zu mappings under 200 kB)\n", double(rest_rss),
                double(rest_pss), reihe.size() - static_cast<size_t>(gezeigt));
    arten_zeigen(pid);
    std::map<std::string, int> namen;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream c(e.path() / "comm");
        std::string n;
        std::getline(c, n);
        ++namen[n];
    }
    std::printf("threads:");
    for (const auto& [n, k] : namen) std::printf(" %s×%d", n.c_str(), k);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::set<std::string> wahl(argv + 1, argv + argc);
    test::sitzungsbus();
    test::x_server();
    test::ton_server();
    test::TempHeim heim;
    test::Testdienst dienst(test::Testdienst::Art::http);
    konfig_speichern(Wert{{"server", dienst.adresse()}, {"server_token", "geheim"}, {"taste", "ctrl"},
                          {"modus", "halten"}, {"toene", !wahl.contains("still")}});

    std::unique_ptr<test::Hintergrundlauf> waechter, bereich, feld;
    if (wahl.contains("waechter")) {
        waechter = std::make_unique<test::Hintergrundlauf>(std::vector<std::string>{LEISTENWAECHTER});
        if (!waechter->warte_auf("bereit", 30)) return 1;
    }
    if (wahl.contains("infobereich")) {
        bereich = std::make_unique<test::Hintergrundlauf>(std::vector<std::string>{INFOBEREICH});
        if (!bereich->warte_auf("bereit", 30)) return 1;
    }
    if (wahl.contains("feld")) {
        feld = std::make_unique<test::Hintergrundlauf>(std::vector<std::string>{TEXTFENSTER, "feld"});
        if (!feld->warte_auf("bereit", 30)) return 1;
    }
    // From a terminal, so that the settings window does not open by itself.
    test::Hintergrundlauf p({"script", "-qfec", SPRECHWERK_BIN, "/dev/null"});
    if (!p.warte_auf("Bereit.", 60) || (waechter && !waechter->warte_auf("angemeldet ", 30))) {
        std::fprintf(stderr, "%s\n", p.aus().c_str());
        return 1;
    }
    const int pid = programm_pid();
    schlafen(4.0);
    if (bereich && !bereich->warte_auf("andocken ", 10)) std::fprintf(stderr, "nicht angedockt\n");
    std::printf("Idle after \"Bereit.\" (pid %d;%s%s%s%s)\n", pid, waechter ? " tray watcher" : " no tray watcher",
                bereich ? ", XEmbed tray" : "", feld ? ", text field focused" : "",
                wahl.contains("still") ? ", sounds off" : "");
    zerlegen(pid, wahl.contains("alle"));
    std::fflush(stdout);
    if (wahl.contains("warten")) {
        std::string z;
        while (std::getline(std::cin, z)) {
            zerlegen(pid, wahl.contains("alle"));
            std::fflush(stdout);
        }
    }
    ::kill(pid, SIGTERM);
    p.warten(10);
    p.beenden();
    return 0;
}
