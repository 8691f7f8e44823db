// Starts the real control server in the home folder that HOME names, prints the page address and
// serves until standard input closes or a signal ends it. Prints "gespeichert" after every save.
#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "fenster/server.hpp"

#include <unistd.h>

int main() {
    using namespace orvane;
    daten_einrichten(heimat());
    const auto server = steuerserver_starten([](const Wert&) { zeile("gespeichert"); });
    const int port = server->port();
    zeile(getrimmt(marke_zeile(port, TOKEN())));
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
