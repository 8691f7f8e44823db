#pragma once
// The program lives in a module beside the small executable `sprechwerk`. The executable sends a
// remote command itself and loads the module for everything else, so that a command from a
// desktop key binding starts without loading the desktop's libraries.

namespace orvane {

inline constexpr const char* PROGRAMM_MODUL = "orvane_programm.so";

}  // namespace orvane

// The module's one entry: the whole program for the process's arguments; answers the exit status.
extern "C" int orvane_programm(int argc, char** argv);
