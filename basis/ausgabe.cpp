#include "basis/ausgabe.hpp"

#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace orvane {

namespace {
std::mutex& ausgabe_riegel() {
    static std::mutex m;
    return m;
}
}  // namespace

void zeile(std::string_view text) {
    std::string z(text);
    z.push_back('\n');
    std::lock_guard lock(ausgabe_riegel());
    std::fwrite(z.data(), 1, z.size(), stdout);
    std::fflush(stdout);
}

std::string format(const char* muster, ...) {
    va_list args;
    va_start(args, muster);
    va_list kopie;
    va_copy(kopie, args);
    int n = std::vsnprintf(nullptr, 0, muster, kopie);
    va_end(kopie);
    std::string text;
    if (n > 0) {
        std::vector<char> puffer(static_cast<size_t>(n) + 1);
        std::vsnprintf(puffer.data(), puffer.size(), muster, args);
        text.assign(puffer.data(), static_cast<size_t>(n));
    }
    va_end(args);
    return text;
}

void beenden_mit(std::string_view meldung) {
    std::string z(meldung);
    z.push_back('\n');
    std::fflush(stdout);
    std::fwrite(z.data(), 1, z.size(), stderr);
    std::fflush(stderr);
    std::exit(1);
}

}  // namespace orvane
