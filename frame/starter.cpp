// The executable `sprechwerk`: a remote command goes out from here directly; every other mode runs
// in the program module beside it. Links no desktop library, so that a key binding's command is
// not slowed down by loading them.
#include "basis/ausgabe.hpp"
#include "basis/c_griff.hpp"
#include "basis/daten.hpp"
#include "basis/protokoll.hpp"
#include "dictation/fernbefehl.hpp"
#include "frame/programm_modul.hpp"
#include "frame/start.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Modul = orvane::CGriff<void, dlclose>;

// The process's start as the program's own remote command modes have it, then the command.
int fernbefehl(orvane::Fernbefehl befehl) {
    orvane::prozess_vorbereiten(true);
    orvane::fern_ausfuehren(befehl);
    std::fflush(stdout);
    return 0;
}

int programm(int argc, char** argv) {
    const auto pfad = orvane::modulordner() / orvane::PROGRAMM_MODUL;
    // Never unloaded: threads of the program may still run while the process ends.
    const Modul modul(::dlopen(pfad.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (!modul) {
        const char* grund = ::dlerror();
        orvane::beenden_mit("Das Programmmodul „" + pfad.string() + "\" lässt sich nicht laden: " +
                            (grund ? grund : "unbekannter Fehler"));
    }
    auto* einstieg = reinterpret_cast<decltype(&orvane_programm)>(::dlsym(modul.get(), "orvane_programm"));
    if (!einstieg) orvane::beenden_mit("Das Programmmodul „" + pfad.string() + "\" hat keinen Einstieg.");
    return einstieg(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto befehl = orvane::nur_fernbefehle(std::vector<std::string>(argv + 1, argv + argc)))
        return fernbefehl(*befehl);
    return programm(argc, argv);
}
