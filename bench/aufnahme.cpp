// Recording costs: how long a start takes from the call to a running recorder, and how much CPU
// capture plus AAC encoding take while a recording runs. Prints figures, asserts nothing.
#include "basis/arbeitsordner.hpp"
#include "dictation/sprechwerk.hpp"
#include "plattform/anschluss.hpp"
#include "plattform/pillenfenster.hpp"
#include "plattform/recorder.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {
namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;

const orvane::AufnahmeEinstellungen EINSTELLUNGEN = orvane::AUFNAHME_EINSTELLUNGEN;

double ms(Uhr::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void zeigen(const char* was, std::vector<double> w) {
    std::sort(w.begin(), w.end());
    std::printf("%-24s Median %6.2f ms, 90 %% %6.2f ms, Maximum %6.2f ms (%zu Starts)\n", was, w[w.size() / 2],
                w[w.size() * 9 / 10], w.back(), w.size());
}

double cpu_sekunden() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void startzeiten(const fs::path& ordner) {
    std::vector<double> anlegen, record;
    for (int i = 0; i < 30; ++i) {
        auto t0 = Uhr::now();
        auto a = orvane::recorder_anlegen(ordner / ("start-" + std::to_string(i) + ".m4a"), EINSTELLUNGEN);
        auto t1 = Uhr::now();
        if (!a.recorder || !a.recorder->record()) {
            std::printf("Start %d fehlgeschlagen: %s\n", i, a.fehler.c_str());
            return;
        }
        auto t2 = Uhr::now();
        anlegen.push_back(ms(t1 - t0));
        record.push_back(ms(t2 - t1));
        a.recorder->stop();
    }
    zeigen("Recorder anlegen:", anlegen);
    zeigen("record() bis Aufnahme:", record);
    std::vector<double> gesamt;
    for (std::size_t i = 0; i < anlegen.size(); ++i) gesamt.push_back(anlegen[i] + record[i]);
    zeigen("Start gesamt:", gesamt);
}

// The whole start of a dictation as the key callback runs it: path, recorder, overlay, sound and
// pre-warming; each start followed by a cancel, the next start `abstand` later.
void diktatstarts(std::chrono::milliseconds abstand) {
    orvane::test::TempHeim heim;
    ::setenv("TMPDIR", heim.pfad().c_str(), 1);
    orvane::Sprechwerk werk(std::make_unique<orvane::PillenfensterOhneAnzeige>());
    std::vector<double> zeiten, recorder, rest;
    double r = 0;
    werk._recorder_anlegen = [&r](const fs::path& p) {
        auto t = Uhr::now();
        auto neu = orvane::recorder_starten(p);
        r = ms(Uhr::now() - t);
        return neu;
    };
    for (int i = 0; i < 30; ++i) {
        auto t0 = Uhr::now();
        werk.start();
        auto t1 = Uhr::now();
        if (!werk.laeuft()) return;
        zeiten.push_back(ms(t1 - t0));
        recorder.push_back(r);
        rest.push_back(ms(t1 - t0) - r);
        werk.abbrechen();
        std::this_thread::sleep_for(abstand);
    }
    ::unsetenv("TMPDIR");
    std::printf("Starts %lld ms nach dem Abbruch davor:\n", static_cast<long long>(abstand.count()));
    zeigen("Sprechwerk::start():", zeiten);
    zeigen("  davon Recorder:", recorder);
    zeigen("  davon der Rest:", rest);
}

void cpu_anteil(const fs::path& ordner, const fs::path& sprache) {
    auto a = orvane::recorder_anlegen(ordner / "cpu.m4a", EINSTELLUNGEN);
    if (!a.recorder || !a.recorder->record()) return;
    // Wait for the first captured block, then measure while speech plays.
    auto bis = Uhr::now() + std::chrono::seconds(5);
    while (a.recorder->currentTime() == 0.0 && Uhr::now() < bis) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::thread spieler([&] {
        for (int i = 0; i < 3; ++i) orvane::test::abspielen(sprache);
    });
    double cpu0 = cpu_sekunden();
    auto t0 = Uhr::now();
    double aufnahme0 = a.recorder->currentTime();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double cpu = cpu_sekunden() - cpu0;
    double wand = std::chrono::duration<double>(Uhr::now() - t0).count();
    double aufgenommen = a.recorder->currentTime() - aufnahme0;
    const double ganz = a.recorder->currentTime();
    auto s0 = Uhr::now();
    a.recorder->stop();
    const double stop_ms = ms(Uhr::now() - s0);
    spieler.join();
    std::printf("CPU für Aufnahme und AAC: %.3f s in %.1f s (%.2f %% eines Kerns), %.1f s aufgenommen\n", cpu, wand,
                100.0 * cpu / wand, aufgenommen);
    std::printf("stop() nach %.1f s (Kodierer leeren, glatte Datei schreiben): %.1f ms\n", ganz, stop_ms);
}

}  // namespace

int main() {
    orvane::plattform_anschliessen();
    orvane::test::ton_server();
    // A fresh folder of its own: a fixed name in the shared temp folder could be anybody's.
    const orvane::Arbeitsordner arbeit(fs::temp_directory_path(), "orvane-bench-aufnahme-");
    const fs::path ordner = arbeit.pfad();
    fs::path sprache = orvane::test::sprache_wav(
        "Heute diktiere ich einen längeren Text, damit die Aufnahme eine Weile zu tun hat und der Rechner "
        "zeigen kann, wie wenig Arbeit das Kodieren macht.",
        ordner);
    startzeiten(ordner);
    diktatstarts(std::chrono::milliseconds(0));
    // A key is not pressed again within milliseconds: the cancel's sound has started by then.
    diktatstarts(std::chrono::milliseconds(200));
    cpu_anteil(ordner, sprache);
}
