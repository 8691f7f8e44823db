#pragma once
// A stand-in for the desktop's permissions: each answer as the test sets it.
#include "plattform/rechte.hpp"

#include <functional>
#include <string>
#include <vector>

namespace orvane::test {

struct Rechteprobe final : Desktoprechte {
    std::function<bool()> eingabe_frage = [] { return false; };
    bool tastendruck_frei = false;
    bool mikrofon_frei = false;
    std::vector<std::string> wege_liste;

    bool eingabe() override { return eingabe_frage(); }
    bool tastendruck() override { return tastendruck_frei; }
    bool mikrofon() override { return mikrofon_frei; }
    std::vector<std::string> wege() override { return wege_liste; }
};

}  // namespace orvane::test
