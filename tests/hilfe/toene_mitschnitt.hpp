#pragma once
// A stand-in `paplay` first in PATH that notes the file name of every sound it is asked to play
// and then keeps "playing" until the mitschnitt ends.
#include "dictation/nebenher.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

class ToeneMitschnitt {
public:
    explicit ToeneMitschnitt(const std::filesystem::path& ordner)
        : bin_(ordner / "toene-bin"), log_(ordner / "toene.log"), frei_(ordner / "toene.frei") {
        std::filesystem::create_directories(bin_);
        skript_schreiben(bin_ / "paplay", "basename \"$1\" >> '" + log_.string() + "'\n" +
                                              // plays until released, the folder is gone, or 20 s passed
                                              "i=0; while [ ! -e '" + frei_.string() + "' ] && [ -d '" +
                                              ordner.string() + "' ] && [ $i -lt 400 ]; do sleep 0.05; "
                                              "i=$((i+1)); done");
        const char* alt = std::getenv("PATH");
        altes_path_ = alt ? alt : "";
        ::setenv("PATH", (bin_.string() + ":" + altes_path_).c_str(), 1);
    }
    ~ToeneMitschnitt() {
        datei_schreiben(frei_, "");
        ::setenv("PATH", altes_path_.c_str(), 1);
    }
    ToeneMitschnitt(const ToeneMitschnitt&) = delete;
    ToeneMitschnitt& operator=(const ToeneMitschnitt&) = delete;

    std::vector<std::string> gespielt() const {
        std::vector<std::string> namen;
        std::istringstream ein(datei_lesen(log_));
        for (std::string z; std::getline(ein, z);) namen.push_back(z);
        return namen;
    }
    // The sounds once at least `anzahl` were started (waits up to ten seconds).
    std::vector<std::string> warten_auf(std::size_t anzahl) const {
        for (int i = 0; i < 500 && gespielt().size() < anzahl; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return gespielt();
    }
    // The sounds after a short quiet spell, for checks that nothing more was started; sounds still
    // queued for the helper thread have been started by then.
    std::vector<std::string> nach_ruhe() const {
        nebenher_abwarten();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return gespielt();
    }

private:
    std::filesystem::path bin_, log_, frei_;
    std::string altes_path_;
};

}  // namespace orvane::test
