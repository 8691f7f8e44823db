#pragma once
// A stand-in sound player in the table of desktop ways that notes the file name of every sound it
// is asked to play; the player before it is put back at the end.
#include "dictation/nebenher.hpp"
#include "plattform/anschluss.hpp"
#include "plattform/klang.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

class ToeneMitschnitt {
public:
    ToeneMitschnitt() : alt_(plattformwege().klangspieler) { plattformwege().klangspieler = spieler_; }
    ~ToeneMitschnitt() {
        // Sounds still queued for the helper thread reach this stand-in, not the next test's player.
        nebenher_abwarten();
        plattformwege().klangspieler = alt_;
    }
    ToeneMitschnitt(const ToeneMitschnitt&) = delete;
    ToeneMitschnitt& operator=(const ToeneMitschnitt&) = delete;

    std::vector<std::string> gespielt() const { return spieler_->gespielt(); }
    // The sounds once at least `anzahl` were played (waits up to ten seconds).
    std::vector<std::string> warten_auf(std::size_t anzahl) const {
        for (int i = 0; i < 500 && gespielt().size() < anzahl; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return gespielt();
    }
    // The sounds once the helper thread has run what was queued, for checks that nothing more played.
    std::vector<std::string> nach_ruhe() const {
        nebenher_abwarten();
        return gespielt();
    }
    void vergessen() { spieler_->vergessen(); }

private:
    class Spieler final : public Klangspieler {
    public:
        void spielen(const std::string&, const std::filesystem::path& datei) override {
            std::lock_guard lock(m_);
            namen_.push_back(datei.filename().string());
        }
        void verbinden() override {}
        std::vector<std::string> gespielt() const {
            std::lock_guard lock(m_);
            return namen_;
        }
        void vergessen() {
            std::lock_guard lock(m_);
            namen_.clear();
        }

    private:
        mutable std::mutex m_;
        std::vector<std::string> namen_;
    };

    std::shared_ptr<Spieler> spieler_ = std::make_shared<Spieler>();
    std::shared_ptr<Klangspieler> alt_;
};

}  // namespace orvane::test
