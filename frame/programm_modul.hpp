#pragma once
// The program lives in a module beside the small executable `sprechwerk` (its file name:
// PROGRAMM_MODUL). The executable sends a remote command itself and loads the module for
// everything else, so that a command from a desktop key binding starts without loading the
// desktop's libraries.

// The module's one entry: the whole program for the process's arguments; answers the exit status.
extern "C" __attribute__((visibility("default"))) int orvane_programm(int argc, char** argv);
