// Changes one settings key N times (values PREFIX0 … PREFIXn-1) and reads it back after each save.
// Ends with 1 at the first failed save or when another process's save has undone its own change.
#include "basis/daten.hpp"
#include "basis/konfig.hpp"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string schluessel = argv[1];
    const std::string vorsilbe = argv[2];
    const int n = std::stoi(argv[3]);
    orvane::daten_einrichten(orvane::heimat());
    try {
        for (int i = 0; i < n; ++i) {
            const std::string wert = vorsilbe + std::to_string(i);
            orvane::konfig_aendern(schluessel, wert);
            const auto gelesen = orvane::konfig_text(orvane::konfig(), schluessel);
            if (gelesen != wert) {
                std::fprintf(stderr, "%s: %s verloren, %s gelesen\n", schluessel.c_str(), wert.c_str(), gelesen.c_str());
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
