#include "plattform/rechte.hpp"

#include <vector>

namespace orvane {
namespace {

std::string wege_text(const std::vector<std::string>& wege) {
    std::string text;
    for (const auto& w : wege) text += (text.empty() ? "" : ", ") + w;
    return text;
}

}  // namespace

Rechtsform eingabe_wayland(bool tastatur_lesbar, bool fernbefehle) {
    std::vector<std::string> wege;
    if (tastatur_lesbar) wege.emplace_back("Tastatur aus /dev/input (evdev)");
    if (fernbefehle) wege.emplace_back("Fernbefehle (sprechwerk --taste-unten/--taste-oben)");
    if (wege.empty()) return {false, "Wayland: keine Tastatur in /dev/input lesbar, keine Fernbefehle"};
    return {true, "Wayland: " + wege_text(wege)};
}

Rechtsform tasten_wayland(bool wtype, bool virtuelle_tastatur) {
    if (wtype && virtuelle_tastatur) return {true, "Wayland: virtuelle Tastatur über wtype"};
    const std::string grund = !wtype ? "wtype fehlt" : "der Compositor bietet keine virtuelle Tastatur an";
    return {false, "Wayland: kein Tastendruck möglich (" + grund + "), der Text erscheint als Mitteilung"};
}

}  // namespace orvane
