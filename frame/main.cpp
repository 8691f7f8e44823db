#include "frame/befehle.hpp"
#include "frame/einstieg.hpp"
#include "frame/programm_modul.hpp"
#include "plattform/anschluss.hpp"

extern "C" int orvane_programm(int argc, char** argv) {
    return orvane::abgeschirmt([argc, argv] {
        const std::vector<std::string> argumente(argv + 1, argv + argc);
        // Refused before the desktop's ways are set up: such a command line touches nothing.
        if (const auto status = orvane::aufruf_abweisen(argumente)) return *status;
        orvane::plattform_anschliessen();
        return orvane::programm(argumente);
    });
}
