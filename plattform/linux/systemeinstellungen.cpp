#include "plattform/systemeinstellungen.hpp"

#include "plattform/prozess.hpp"

namespace orvane {

namespace {

std::vector<std::vector<std::string>> kandidaten_fuer(Freigabe freigabe) {
    switch (freigabe) {
    case Freigabe::mikrofon:
        return {{"gnome-control-center", "sound"}, {"systemsettings", "kcm_pulseaudio"}, {"pavucontrol"}};
    case Freigabe::tastendruck:
        return {{"gnome-control-center", "universal-access"}, {"systemsettings", "kcm_access"}};
    case Freigabe::eingabe:
        break;
    }
    return {};
}

}  // namespace

std::vector<std::string> einstellungen_befehl(Freigabe freigabe) {
    for (auto& k : kandidaten_fuer(freigabe))
        if (programm_pfad(k[0])) return k;
    return {};
}

void einstellungen_oeffnen(Freigabe freigabe) {
    auto befehl = einstellungen_befehl(freigabe);
    if (!befehl.empty()) prozess_warten(befehl);
}

}  // namespace orvane
