#include "feedback/ton.hpp"

#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "plattform/prozess.hpp"

namespace orvane {

void ton(const std::string& name) {
    if (!konfig_wahr(konfig(), "toene")) return;
    try {
        prozess_starten({"paplay", ressource("toene/" + name + ".wav").string()}, true);
    } catch (const std::exception&) {
        // no player: the step goes on as if the sound had played
    }
}

}  // namespace orvane
