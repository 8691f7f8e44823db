#include "plattform/systemeinstellungen.hpp"

#include "plattform/prozess.hpp"

namespace orvane {

std::vector<std::string> einstellungen_befehl(const std::string& anker) {
    std::vector<std::vector<std::string>> kandidaten;
    if (anker.find("Privacy_Microphone") != std::string::npos) {
        kandidaten = {{"gnome-control-center", "sound"}, {"systemsettings", "kcm_pulseaudio"}, {"pavucontrol"}};
    } else if (anker.find("Privacy_Accessibility") != std::string::npos) {
        kandidaten = {{"gnome-control-center", "universal-access"}, {"systemsettings", "kcm_access"}};
    }
    for (auto& k : kandidaten)
        if (programm_pfad(k[0])) return k;
    return {};
}

void einstellungen_oeffnen(const std::string& anker) {
    auto befehl = einstellungen_befehl(anker);
    if (!befehl.empty()) prozess_warten(befehl);
}

}  // namespace orvane
