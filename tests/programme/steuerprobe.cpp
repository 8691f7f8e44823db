// Starts the real control server in the home folder that HOME names, prints the page address and
// serves until standard input closes or a signal ends it. Prints "gespeichert" after every save.
// A line "empfindlichkeit N" on standard input stores N as the program's re-measure does, and
// answers "nachgemessen". The sound server's inputs and the live level are the real ones (the
// sound server that PULSE_SERVER names). A line "stoerung" reports a dictation that did not arrive (as the
// dictation service does) and answers "gestoert". The waiting recordings are the real ones of the
// home's pending folder. A line "diktat TEXT" hands TEXT over as a dictation's worker does, and "diktat-fehler ZEILE" a dictation's failure: each answers "an die Seite" when
// the page waited for a trial dictation, else "nicht erwartet".
#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "dictation/wartend.hpp"
#include "fenster/server.hpp"
#include "ledger/probediktat.hpp"
#include "plattform/anschluss.hpp"
#include "system/stoerung.hpp"

#include <iostream>
#include <string>

int main() {
    using namespace orvane;
    daten_einrichten(heimat());
    ton_anschliessen();
    dienstwege_anschliessen();
    const auto server = steuerserver_starten([](const Wert&) { zeile("gespeichert"); });
    const int port = server->port();
    zeile(getrimmt(marke_zeile(port, TOKEN())));
    const std::string befehl = "empfindlichkeit ";
    const std::string diktat = "diktat ", diktat_fehler = "diktat-fehler ";
    for (std::string z; std::getline(std::cin, z);) {
        if (z == "stoerung") {
            stoerung_melden(stoerung_fassen(Stoerungsart::aufgehoben, "Zeitüberschreitung", true), true);
            zeile("gestoert");
            continue;
        }
        if (z.starts_with(diktat) || z.starts_with(diktat_fehler)) {
            const bool text = z.starts_with(diktat);
            const std::string rest = z.substr(text ? diktat.size() : diktat_fehler.size());
            const bool genommen = text ? probediktat().abgeben(rest) : probediktat().scheitern(rest);
            zeile(genommen ? "an die Seite" : "nicht erwartet");
            continue;
        }
        if (!z.starts_with(befehl)) continue;
        konfig_aendern("empfindlichkeit", std::stod(z.substr(befehl.size())));
        zeile("nachgemessen");
    }
    return 0;
}
