#pragma once
// Step timing of einfuegen for the paste benchmarks (X11 and Wayland): the ways einfuegen reaches
// the desktop wrapped so that each step notes when it ended, and the figures of many runs.
#include "delivery/einfuegen.hpp"
#include "plattform/hauptschleife.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::bench {

using Uhr = std::chrono::steady_clock;

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
// The value below which nine tenths of the runs lie.
inline double p90(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[(v.size() * 9 + 9) / 10 - 1];
}
inline double hoechst(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
inline double ms(Uhr::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs `arbeit` on a worker, as the processing of a recording does, while the main loop runs.
template <typename F>
void auf_arbeiter(F arbeit) {
    std::atomic<bool> fertig{false};
    std::thread t([&] {
        arbeit();
        fertig = true;
    });
    while (!fertig) hauptschleife_pumpen(std::chrono::milliseconds(1));
    t.join();
}

// While it lives, einfuegen's steps note their ends; the real ways come back afterwards.
class Schrittuhr {
public:
    Schrittuhr() : wege_(_einfuegewege()), echt_(wege_) {
        wege_.fokus = [this] {
            auto f = echt_.fokus();
            geprueft_ = Uhr::now();
            return f;
        };
        wege_.tastendruck = [this](bool terminal) {
            std::function<void()> senden = echt_.tastendruck(terminal);
            bereit_ = Uhr::now();
            return [this, senden] {
                senden();
                gesendet_ = Uhr::now();
            };
        };
        wege_.lesen = [this] {
            auto t = echt_.lesen();
            gelesen_ = Uhr::now();
            return t;
        };
        wege_.setzen = [this](const std::string& s) {
            echt_.setzen(s);
            gesetzt_ = Uhr::now();
        };
    }
    ~Schrittuhr() { wege_ = echt_; }
    Schrittuhr(const Schrittuhr&) = delete;
    Schrittuhr& operator=(const Schrittuhr&) = delete;

    // One paste of `text` on a worker; `beginn` is when einfuegen was called.
    void einfuegen_messen(const std::string& text) {
        auf_arbeiter([&] {
            beginn = Uhr::now();
            einfuegen(text);
        });
        gesamt.push_back(ms(gesendet_ - beginn));
        fokus.push_back(ms(geprueft_ - beginn));
        bereiten.push_back(ms(bereit_ - geprueft_));
        lesen.push_back(ms(gelesen_ - beginn));
        setzen.push_back(ms(gesetzt_ - std::max(gelesen_, bereit_)));
        tasten.push_back(ms(gesendet_ - gesetzt_));
    }

    // `wohin` names the end of the whole run, `taste` the keystroke step.
    void drucken(const char* wohin, const char* taste) const {
        std::printf("einfuegen %s: %.1f ms Median, %.1f ms p90 (höchstens %.1f ms)\n", wohin, median(gesamt),
                    p90(gesamt), hoechst(gesamt));
        std::printf("  davon fokussiertes Element %.1f, dann seine Rolle und Tastendruck bereiten %.1f, daneben "
                    "Ablage lesen %.1f; "
                    "leeren+setzen %.1f, %s %.1f ms (Mediane)\n",
                    median(fokus), median(bereiten), median(lesen), median(setzen), taste, median(tasten));
    }

    Uhr::time_point beginn;
    std::vector<double> gesamt, fokus, bereiten, lesen, setzen, tasten;

private:
    Einfuegewege& wege_;
    const Einfuegewege echt_;
    Uhr::time_point geprueft_, bereit_, gelesen_, gesetzt_, gesendet_;
};

}  // namespace orvane::bench
