#pragma once
// The overlay's mode: what the pill shows. The same values serve as the requested and the drawn
// mode.
#include <string_view>

namespace orvane {

// nichts: the recording held nothing to write down (no text came back).
enum class Modus { keiner, hoert, pause, denkt, kopiert, fehler, nichts };

// The mode's name: "hoert", "pause", "denkt", "kopiert", "fehler", "nichts"; "" for keiner.
constexpr std::string_view modus_name(Modus m) {
    switch (m) {
        case Modus::hoert: return "hoert";
        case Modus::pause: return "pause";
        case Modus::denkt: return "denkt";
        case Modus::kopiert: return "kopiert";
        case Modus::fehler: return "fehler";
        case Modus::nichts: return "nichts";
        case Modus::keiner: break;
    }
    return "";
}

}  // namespace orvane
