#pragma once
// The live level of an input for the settings page: a level meter on the sound server that the
// page's polls keep alive and that ends by itself once they stop. It writes no file.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orvane {

class Recorder;

// How long a level meter runs on after the page's last poll.
inline constexpr std::chrono::milliseconds PEGEL_NACHLAUF{3000};

class Pegelwache {
public:
    explicit Pegelwache(std::chrono::milliseconds nachlauf = PEGEL_NACHLAUF);
    ~Pegelwache();
    Pegelwache(const Pegelwache&) = delete;
    Pegelwache& operator=(const Pegelwache&) = delete;

    struct Stand {
        double pegel = 0.0;  // 0 (silence) to 1 (full scale)
        std::string quelle;  // the input measured; empty for the default one
        std::string fehler;  // why no meter runs, in German
    };

    // The level since the previous poll on the input `quelle` (empty: the default one). The first
    // poll starts the meter (waiting up to two seconds for the sound server), a poll naming another
    // input moves it there; every poll keeps it alive for the run-on time.
    Stand abfragen(const std::string& quelle);

    // Whether a meter runs.
    bool laeuft() const;

private:
    void wachen();

    const std::chrono::milliseconds nachlauf_;
    mutable std::mutex m_;
    std::condition_variable wecker_;
    std::unique_ptr<Recorder> messer_;
    std::string quelle_;
    std::chrono::steady_clock::time_point zuletzt_{};
    bool ende_ = false;
    bool wacht_ = false;  // the watcher runs
    std::thread waechter_;  // ends the meter after the run-on time; last, so it ends first
};

// A level in dBFS as the meter's fraction: -60 dB and below is empty, 0 dB full.
double pegel_bruchteil(double dbfs);

}  // namespace orvane
