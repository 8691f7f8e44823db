// Shows the fatal notice with the given title, text and missing permission ("eingabe", "tastendruck",
// "mikrofon"; empty: none).
#include "basis/protokoll.hpp"
#include "plattform/anschluss.hpp"
#include "system/abbruch.hpp"

#include <optional>
#include <string>

namespace {

std::optional<orvane::Freigabe> freigabe_namens(const std::string& name) {
    if (name == "eingabe") return orvane::Freigabe::eingabe;
    if (name == "tastendruck") return orvane::Freigabe::tastendruck;
    if (name == "mikrofon") return orvane::Freigabe::mikrofon;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    orvane::plattform_anschliessen();
    orvane::abbruch(argv[1], argv[2], freigabe_namens(argc > 3 ? argv[3] : ""));
}
