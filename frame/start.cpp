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
    // A file that hits the size limit is a failed write, as on a full disk, which every mode
    // handles in order (a recording stays for the next start), instead of the end of the process
    // between two steps.
    std::signal(SIGXFSZ, SIG_IGN);
    // A one-shot mode whose reader has gone (`… | head -1`) sees a failed write likewise.
    if (einmalig) std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace orvane
