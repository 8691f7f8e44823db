#include "fenster/pegelwache.hpp"

#include "plattform/recorder.hpp"

#include <algorithm>

namespace orvane {

namespace {

// The rate of the dictation's recordings: the meter shows what a dictation would get.
constexpr double MESS_RATE = 16000.0;
constexpr double LEISE_DB = -60.0;

}  // namespace

double pegel_bruchteil(double dbfs) { return std::clamp((dbfs - LEISE_DB) / -LEISE_DB, 0.0, 1.0); }

Pegelwache::Pegelwache(std::chrono::milliseconds nachlauf) : nachlauf_(nachlauf) {}

Pegelwache::~Pegelwache() {
    {
        std::lock_guard lock(m_);
        ende_ = true;
    }
    wecker_.notify_all();
    if (waechter_.joinable()) waechter_.join();
}

bool Pegelwache::laeuft() const {
    std::lock_guard lock(m_);
    return messer_ != nullptr;
}

Pegelwache::Stand Pegelwache::abfragen(const std::string& quelle) {
    std::unique_lock lock(m_);
    zuletzt_ = std::chrono::steady_clock::now();
    if (messer_ && quelle != quelle_) messer_.reset();
    if (!messer_) {
        // A watcher that has ended its meter only returns: nothing holds it up.
        if (!wacht_ && waechter_.joinable()) waechter_.join();
        RecorderAntwort neu = pegelmesser_anlegen(quelle, MESS_RATE);
        if (!neu.recorder) return {0.0, quelle, neu.fehler};
        if (!neu.recorder->record()) {
            const std::string grund = neu.recorder->startfehler();
            return {0.0, quelle, grund.empty() ? "Der Pegel lässt sich nicht messen." : grund};
        }
        messer_ = std::move(neu.recorder);
        quelle_ = quelle;
        zuletzt_ = std::chrono::steady_clock::now();
        if (!wacht_) {
            wacht_ = true;
            waechter_ = std::thread([this] { wachen(); });
        }
    }
    messer_->updateMeters();
    return {pegel_bruchteil(messer_->averagePowerForChannel(0)), messer_->quelle_ersetzt() ? "" : quelle_, {}};
}

void Pegelwache::wachen() {
    std::unique_lock lock(m_);
    while (!ende_ && messer_) {
        const auto frist = zuletzt_ + nachlauf_;
        if (std::chrono::steady_clock::now() >= frist) break;
        wecker_.wait_until(lock, frist);
    }
    messer_.reset();
    wacht_ = false;
}

}  // namespace orvane
