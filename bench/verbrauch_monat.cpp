// The usage record over a ledger of one million lines, read whole (a fresh reader each time, as at
// a program's first request). Prints figures, asserts nothing.
#include "basis/daten.hpp"
#include "ledger/verbrauch.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace orvane;

// CPU time of this thread: the figure that other processes on a busy machine do not inflate.
static double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

int main() {
    test::TempHeim heim;
    {
        std::ofstream aus(LOG(), std::ios::binary);
        const std::time_t jetzt = std::time(nullptr);
        char zeit[32];
        for (int i = 0; i < 1000000; ++i) {
            const std::time_t t = jetzt - static_cast<std::time_t>(1000000 - i) * 60;
            std::tm tm{};
            localtime_r(&t, &tm);
            std::strftime(zeit, sizeof zeit, "%Y-%m-%dT%H:%M:%S", &tm);
            char zeile[128];
            const int n = std::snprintf(zeile, sizeof zeile, "%s\t%d\t%d\t%d\t%.6f\t%d\n", zeit, 5 + i % 90, i % 400,
                                        i % 120, 0.000123 + (i % 7) * 1e-5, 3 + i % 60);
            aus.write(zeile, n);
        }
    }
    std::printf("ledger: 1000000 lines, %ju bytes\n", static_cast<std::uintmax_t>(std::filesystem::file_size(LOG())));
    std::vector<double> ms, cpu;
    for (int i = 0; i < 7; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = cpu_ms();
        Verbrauchsleser frisch;
        const Wert v = frisch.verbrauch(LOG(), 36000.0);
        cpu.push_back(cpu_ms() - cpu_start);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (i == 0) std::printf("all-time dictations: %s\n", v["gesamt"]["sprechwerke"].dump().c_str());
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("monatsverbrauch wall: n=%zu  min %.1f ms  median %.1f ms  max %.1f ms\n", ms.size(), ms.front(),
                ms[ms.size() / 2], ms.back());
    std::printf("monatsverbrauch CPU:  n=%zu  min %.1f ms  median %.1f ms  max %.1f ms\n", cpu.size(), cpu.front(),
                cpu[cpu.size() / 2], cpu.back());
}
