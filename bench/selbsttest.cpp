// Wall time of `sprechwerk --selftest` from start to exit, headless and on the test desktop.
// Prints figures, asserts nothing.
#include "tests/hilfe/umgebung.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace orvane;
namespace fs = std::filesystem;

namespace {

void messen(const char* was, int runden) {
    std::vector<double> ms;
    int fehlschlaege = 0;
    for (int i = 0; i < runden; ++i) {
        const auto anfang = std::chrono::steady_clock::now();
        const auto l = test::sprechwerk({"--selftest"});
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - anfang).count());
        if (l.status != 0) ++fehlschlaege;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s: n=%zu  min %.0f ms  median %.0f ms  max %.0f ms  (failed runs: %d)\n", was, ms.size(), ms.front(),
                ms[ms.size() / 2], ms.back(), fehlschlaege);
}

}  // namespace

int main() {
    test::TempHeim heim;
    const fs::path tmp = heim.pfad() / "tmp";
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::unsetenv("DISPLAY");
    messen("--selftest headless", 15);
    test::x_server();
    messen("--selftest on the test desktop (Xvfb, clipboard round trip)", 15);
}
