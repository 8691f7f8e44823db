#include "frame/einstieg.hpp"

#include <cstdio>
#include <exception>

namespace orvane {
namespace {

// No allocation: the exception may have been a lack of memory.
int fehler_melden(const char* was) noexcept {
    std::fflush(stdout);
    std::fprintf(stderr, "Fehler: %s\n", was);
    std::fflush(stderr);
    return 1;
}

}  // namespace

int abgeschirmt(const std::function<int()>& lauf) noexcept {
    try {
        return lauf();
    } catch (const std::exception& e) {
        return fehler_melden(e.what());
    } catch (...) {
        return fehler_melden("unbekannter Fehler");
    }
}

}  // namespace orvane
