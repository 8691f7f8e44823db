#include "frame/start.hpp"

#include "basis/daten.hpp"
#include "basis/protokoll.hpp"
#include "plattform/prozess.hpp"

#include <csignal>

namespace orvane {

void prozess_vorbereiten(bool einmalig) {
    daten_einrichten(heimat());
    if (als_app())
        if (const auto bisher = protokoll_umleiten()) prozess_ausgaben_behalten(bisher->first, bisher->second);
    if (einmalig) {
        // A one-shot mode whose reader has gone (`… | head -1`) or whose file hit the size limit
        // sees a failed write and ends its work in order, instead of dying between two steps.
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGXFSZ, SIG_IGN);
    }
}

}  // namespace orvane
