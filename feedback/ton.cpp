#include "feedback/ton.hpp"

#include "frame/daten.hpp"
#include "frame/konfig.hpp"
#include "plattform/prozess.hpp"

#include <thread>

namespace orvane {

void ton(const std::string& name) {
    if (!konfig_wahr(konfig(), "toene")) return;
    const std::string datei = ressource("toene/" + name + ".wav").string();
    try {
        // Creating the player takes milliseconds on a busy machine; the key callback must not wait.
        std::thread([datei] {
            try {
                prozess_starten({"paplay", datei}, true);
            } catch (const std::exception&) {
                // no player: the step goes on as if the sound had played
            }
        }).detach();
    } catch (const std::system_error&) {
        // no thread to spare: the sound is left out
    }
}

}  // namespace orvane
