#pragma once
// A stand-in dictation control for the key and remote-command tests: records what it is asked and
// plays the state a real one would have.
#include "dictation/steuerung.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace orvane::test {

class Steuerprobe : public Diktatsteuerung {
public:
    void start() override {
        rufe.push_back("start");
        if (uhr) *uhr += dauer;
        aufnahme = true;
    }
    void stop() override {
        rufe.push_back("stop");
        if (uhr) *uhr += dauer;
        aufnahme = pause = false;
    }
    bool abbrechen() override {
        rufe.push_back("abbrechen");
        const bool war = aufnahme;
        aufnahme = pause = false;
        return war;
    }
    void verwerfen() override {
        rufe.push_back("verwerfen");
        aufnahme = pause = false;
    }
    bool pause_um() override {
        rufe.push_back("pause_um");
        if (!aufnahme) return false;
        pause = !pause;
        return true;
    }
    bool laeuft() const override { return aufnahme; }
    bool ist_pausiert() const override { return pause; }

    std::vector<std::string> rufe;
    bool aufnahme = false;
    bool pause = false;
    // When set, every start and stop adds `dauer` to it: a stand-in for slow work on the key path.
    std::chrono::nanoseconds* uhr = nullptr;
    std::chrono::nanoseconds dauer{0};
};

}  // namespace orvane::test
