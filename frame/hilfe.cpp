#include "frame/hilfe.hpp"

#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "basis/protokoll.hpp"
#include "frame/befehle.hpp"

#include <cstdio>
#include <string_view>

#ifndef ORVANE_VERSION
#define ORVANE_VERSION "unbekannt"
#endif

namespace orvane {
namespace {

struct Beschreibung {
    std::string_view option;
    std::string_view text;
};

// One line per option; an option of the table without a line here is shown without text.
constexpr Beschreibung BESCHREIBUNGEN[] = {
    {"--selftest", "eigene Prüfungen ausführen (ohne Mikrofon, Netz und Kosten)"},
    {"--kosten", "Verbrauch und Kosten aus der Verbrauchsliste zeigen"},
    {"--pegel", "Pegelanzeige an fünf Sekunden Sprechen einmessen"},
    {"--pegeltest", "Pille und Pegelwerte 15 Sekunden lang zeigen"},
    {"--oberflaeche", "Einstellungsfenster des laufenden Sprechwerks holen (sonst die Seite im Browser)"},
    {"--nachreichen", "liegengebliebene Aufnahmen erneut senden"},
    {"--app", "das Programm zusammenbauen und installieren"},
    {"--fenster", "nur für Orvane selbst: das Einstellungsfenster als eigener Prozess"},
    {"--help", "diese Hilfe (auch -h)"},
    {"--version", "Version zeigen"},
    {"--taste-unten", "dem laufenden Sprechwerk melden: Auslösetaste gedrückt"},
    {"--taste-oben", "dem laufenden Sprechwerk melden: Auslösetaste losgelassen"},
    {"--taste-umschalten", "Aufnahme im laufenden Sprechwerk starten oder beenden"},
    {"--abbrechen", "laufende Aufnahme verwerfen (wie Escape)"},
    {"--pause", "laufende Aufnahme anhalten oder fortsetzen (wie Leertaste)"},
    {"--letzten-einfuegen", "den neuesten Text des Verlaufs noch einmal einfügen"},
};

std::string_view beschreibung(std::string_view option) {
    for (const auto& b : BESCHREIBUNGEN)
        if (b.option == option) return b.text;
    return "";
}

}  // namespace

std::string aufruf_zeile() { return "Aufruf: sprechwerk [OPTION]"; }

std::string hilfe_text() {
    std::string t = aufruf_zeile() +
                    "\nOhne Option läuft der Diktierdienst; er braucht Adresse und Zugangsschlüssel des Dienstes "
                    "in den Einstellungen.\n\nOptionen:\n";
    for (const auto& b : BEFEHLE()) {
        if (b.option == "-h") continue;  // shown with --help
        t += format("  %-19s  %s\n", b.option.c_str(), std::string(beschreibung(b.option)).c_str());
    }
    t += "\nDateien:\n";
    t += format("  %-29s %s\n", "Einstellungen:", KONFIG().c_str());
    t += format("  %-29s %s\n", "Verbrauchsliste:", LOG().c_str());
    t += format("  %-29s %s/\n", "nicht zugestellte Aufnahmen:", UNERLEDIGT().c_str());
    t += format("\nProtokoll: %s (nur im mit --app installierten Programm; sonst auf der Konsole)\n",
                protokoll_pfad().c_str());
    return t;
}

void hilfe() { std::fputs(hilfe_text().c_str(), stdout); }

void version() { zeile(std::string("sprechwerk ") + ORVANE_VERSION); }

}  // namespace orvane
