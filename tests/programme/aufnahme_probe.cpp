// Records the sound server's default input into the file given, as a dictation does, prints
// "nimmt auf" once the first samples are in, and goes on until it is killed.
#include "dictation/sprechwerk.hpp"
#include "plattform/anschluss.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    orvane::plattform_anschliessen();
    auto angelegt = orvane::recorder_anlegen(argv[1], orvane::AUFNAHME_EINSTELLUNGEN);
    if (!angelegt.recorder) {
        std::fprintf(stderr, "%s\n", angelegt.fehler.c_str());
        return 1;
    }
    if (!angelegt.recorder->record()) return 1;
    while (angelegt.recorder->currentTime() == 0.0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("nimmt auf\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
