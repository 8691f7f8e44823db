#pragma once
// A full disk for the test process, as a file size limit stands in for it (root ignores
// permissions, and no test may fill a real disk): a write past the limit fails (EFBIG).
#include <sys/resource.h>

#include <csignal>

namespace orvane::test {

// Files may grow to `grenze` bytes while it lives.
class Dateigrenze {
public:
    explicit Dateigrenze(rlim_t grenze) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &alt_);
        rlimit eng = alt_;
        eng.rlim_cur = grenze;
        ::setrlimit(RLIMIT_FSIZE, &eng);
    }
    ~Dateigrenze() {
        ::setrlimit(RLIMIT_FSIZE, &alt_);
        std::signal(SIGXFSZ, signal_);
    }
    Dateigrenze(const Dateigrenze&) = delete;
    Dateigrenze& operator=(const Dateigrenze&) = delete;

private:
    rlimit alt_{};
    void (*signal_)(int);
};

}  // namespace orvane::test
