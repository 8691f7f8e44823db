#include "feedback/ton.hpp"

#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "plattform/klang.hpp"

namespace orvane {

void ton(const std::string& name) {
    if (!konfig_wahr(konfig(), "toene")) return;
    klang_spielen(name, ressource("toene/" + name + ".wav"));
}

}  // namespace orvane
