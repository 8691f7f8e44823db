// What writing the recording out in short fragments costs and what it saves: for each fragment
// length, the CPU of capture plus encoding plus writing while speech plays, the size of the file
// while it records (per minute), and what a kill at a random moment would lose (the file copied as
// it is on disk at that moment, decoded, against the samples captured by then). Prints figures,
// asserts nothing.
#include "dictation/sprechwerk.hpp"
#include "plattform/anschluss.hpp"
#include "plattform/recorder.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

namespace {
namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;

constexpr double RATE = 16000.0;
constexpr double PRIMING = 1024.0 / RATE;  // the encoder's priming frame, decoded as well
constexpr auto MESSDAUER = std::chrono::seconds(20);
constexpr int TOETUNGEN = 20;

double cpu_sekunden() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Ergebnis {
    double cpu_prozent = 0.0;
    double kb_pro_minute = 0.0;
    std::vector<double> verluste;  // seconds a kill would have lost
};

// Copies the file as it lies on disk and answers the seconds of audio in the copy.
double auf_platte(const fs::path& datei, const fs::path& kopie) {
    std::error_code ec;
    fs::copy_file(datei, kopie, fs::copy_options::overwrite_existing, ec);
    if (ec) return 0.0;
    const orvane::Pegelverlauf v = orvane::aufnahme_pegel(kopie);
    return v.fehler.empty() ? std::max(0.0, v.sekunden - PRIMING) : 0.0;
}

Ergebnis messen(const fs::path& ordner, double fragment_sekunden, const fs::path& sprache) {
    Ergebnis e;
    orvane::AufnahmeEinstellungen einstellungen = orvane::AUFNAHME_EINSTELLUNGEN;
    einstellungen.fragment_sekunden = fragment_sekunden;
    const fs::path datei = ordner / "fragmente.m4a";
    auto a = orvane::recorder_anlegen(datei, einstellungen);
    if (!a.recorder || !a.recorder->record()) {
        std::printf("Aufnahme startet nicht: %s\n", a.fehler.c_str());
        return e;
    }
    const auto bis = Uhr::now() + std::chrono::seconds(5);
    while (a.recorder->currentTime() == 0.0 && Uhr::now() < bis) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::atomic<bool> ende{false};
    std::thread spieler([&] {
        while (!ende) orvane::test::abspielen(sprache);
    });
    // First the cost alone, with nothing else of this process running.
    const double cpu0 = cpu_sekunden();
    const auto t0 = Uhr::now();
    const double aufnahme0 = a.recorder->currentTime();
    const auto groesse0 = fs::file_size(datei);
    std::this_thread::sleep_for(MESSDAUER);
    const double cpu = cpu_sekunden() - cpu0;
    const double wand = std::chrono::duration<double>(Uhr::now() - t0).count();
    const double aufgenommen = a.recorder->currentTime() - aufnahme0;
    const auto groesse = fs::file_size(datei) - groesse0;
    e.cpu_prozent = 100.0 * cpu / wand;
    e.kb_pro_minute = static_cast<double>(groesse) / 1024.0 / aufgenommen * 60.0;
    // Then kills at random moments: what the disk holds against what was captured.
    std::mt19937 zufall(4711);
    std::uniform_int_distribution<int> pause(50, 400);
    for (int i = 0; i < TOETUNGEN; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(zufall)));
        const double erfasst = a.recorder->currentTime();
        const double da = auf_platte(datei, ordner / "kopie.m4a");
        e.verluste.push_back(erfasst - da);
    }
    ende = true;
    a.recorder->stop();
    spieler.join();
    std::sort(e.verluste.begin(), e.verluste.end());
    return e;
}

}  // namespace

int main() {
    orvane::plattform_anschliessen();
    orvane::test::ton_server();
    orvane::test::TempHeim heim;
    const fs::path ordner = heim.pfad();
    const fs::path sprache = orvane::test::sprache_wav(
        "Heute diktiere ich einen längeren Text, damit die Aufnahme eine Weile zu tun hat und der Rechner "
        "zeigen kann, was das häufigere Schreiben kostet.",
        ordner);
    std::printf("Fragment     CPU (ein Kern)   Datei beim Aufnehmen   Verlust beim Töten: Median / 90 %% / Maximum\n");
    // 1.0 s: the earlier length; 0.1 s: two coded frames; 0.064 s: one frame, the recorder's setting.
    for (const double fragment : {1.0, 0.25, 0.1, 0.064}) {
        const Ergebnis e = messen(ordner, fragment, sprache);
        if (e.verluste.empty()) return 1;
        std::printf("%5.3f s     %5.2f %%          %6.1f kB/min           %.3f / %.3f / %.3f s\n", fragment,
                    e.cpu_prozent, e.kb_pro_minute, e.verluste[e.verluste.size() / 2],
                    e.verluste[e.verluste.size() * 9 / 10], e.verluste.back());
    }
}
