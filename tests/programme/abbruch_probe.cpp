// Shows the fatal notice with the given title, text and settings anchor (empty: none).
#include "basis/protokoll.hpp"
#include "system/abbruch.hpp"
#include "plattform/anschluss.hpp"

#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    orvane::plattform_anschliessen();
    std::string anker = argc > 3 ? argv[3] : "";
    orvane::abbruch(argv[1], argv[2], anker.empty() ? std::nullopt : std::optional<std::string>(anker));
}
