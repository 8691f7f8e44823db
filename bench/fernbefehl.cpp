// From starting `sprechwerk --taste-umschalten` to the recording's file created by the running
// instance (process start, socket, main-loop hand-off and the dictation control's start included),
// and how long the command process itself runs. The program runs on the test desktop (Xvfb, the
// test sound server); the recording is thrown away with --abbrechen after each start. Prints
// figures, asserts nothing.
#include "basis/c_griff.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace orvane;
namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;

namespace {

// Waits for an inotify event of `maske` on a recording's name; false after 5 s.
bool warten_auf(const Fd& wache, uint32_t maske) {
    alignas(inotify_event) char puffer[4096];
    const auto ende = Uhr::now() + std::chrono::seconds(5);
    while (Uhr::now() < ende) {
        pollfd p{wache.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(wache.get(), puffer, sizeof(puffer));
        for (ssize_t pos = 0; pos < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(puffer + pos);
            if ((e->mask & maske) && e->len > 0 && std::string(e->name).starts_with("sprechwerk-")) return true;
            pos += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return false;
}

double ms_seit(Uhr::time_point t) { return std::chrono::duration<double, std::milli>(Uhr::now() - t).count(); }

void zeigen(const char* was, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    std::fprintf(stderr, "%s: n=%zu  min %.1f ms  median %.1f ms  p90 %.1f ms  max %.1f ms\n", was, ms.size(),
                 ms.front(), ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
}

}  // namespace

int main() {
    test::TempHeim heim;
    test::sitzungsbus();
    test::x_server();
    test::ton_server();
    const fs::path temp = heim.pfad() / "tmp";
    const fs::path laufzeit = heim.pfad() / "laufzeit";
    fs::create_directories(temp);
    fs::create_directories(laufzeit);
    ::chmod(laufzeit.c_str(), 0700);
    ::setenv("TMPDIR", temp.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", laufzeit.c_str(), 1);
    test::Testdienst dienst{test::Testdienst::Art::http};
    konfig_speichern(Wert{{"server", dienst.adresse()}, {"server_token", "t"}, {"taste", "fn"}, {"toene", false}});
    test::Hintergrundlauf programm({SPRECHWERK_BIN});
    if (!programm.warte_auf("Bereit.", 30)) {
        std::fprintf(stderr, "das Programm startet nicht:\n%s\n", programm.aus().c_str());
        return 1;
    }
    const Fd wache(::inotify_init1(IN_CLOEXEC));
    fs::create_directories(AUFNAHMEN());
    ::inotify_add_watch(wache.get(), AUFNAHMEN().c_str(), IN_CREATE | IN_DELETE);
    std::vector<double> bis_aufnahme, befehl;
    for (int i = 0; i < 33; ++i) {
        const auto t0 = Uhr::now();
        const test::Lauf l = test::ausfuehren({SPRECHWERK_BIN, "--taste-umschalten"}, 10);
        const double befehl_ms = ms_seit(t0);
        const bool da = l.status == 0 && warten_auf(wache, IN_CREATE);
        const double aufnahme_ms = ms_seit(t0);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        test::ausfuehren({SPRECHWERK_BIN, "--abbrechen"}, 10);
        warten_auf(wache, IN_DELETE);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (!da) {
            std::fprintf(stderr, "Lauf %d: keine Aufnahme (%s)\n", i, l.fehler.c_str());
            continue;
        }
        if (i < 3) continue;  // warm-up
        befehl.push_back(befehl_ms);
        bis_aufnahme.push_back(aufnahme_ms);
    }
    zeigen("command process, start to end", befehl);
    zeigen("command started to recording file created", bis_aufnahme);
}
