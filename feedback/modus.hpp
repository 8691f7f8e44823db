#pragma once
// The overlay's mode: what the pill shows. The same values serve as the requested and the drawn
// mode.
#include <string_view>

namespace orvane {

enum class Modus { keiner, hoert, pause, denkt, kopiert, fehler };

// The mode's name: "hoert", "pause", "denkt", "kopiert", "fehler"; "" for keiner.
constexpr std::string_view modus_name(Modus m) {
    switch (m) {
        case Modus::hoert: return "hoert";
        case Modus::pause: return "pause";
        case Modus::denkt: return "denkt";
        case Modus::kopiert: return "kopiert";
        case Modus::fehler: return "fehler";
        case Modus::keiner: break;
    }
    return "";
}

}  // namespace orvane
