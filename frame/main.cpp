#include "frame/befehle.hpp"
#include "frame/einstieg.hpp"
#include "frame/programm_modul.hpp"
#include "plattform/anschluss.hpp"

extern "C" int orvane_programm(int argc, char** argv) {
    return orvane::abgeschirmt([argc, argv] {
        orvane::plattform_anschliessen();
        return orvane::programm(std::vector<std::string>(argv + 1, argv + argc));
    });
}
