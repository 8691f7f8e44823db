#include "dictation/lauschen.hpp"

#include "dictation/sprechwerk.hpp"
#include "dictation/tasten.hpp"
#include "dictation/verarbeiten.hpp"
#include "frame/ausgabe.hpp"
#include "frame/konfig.hpp"
#include "frame/protokoll.hpp"
#include "plattform/anschluss.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/hinweis.hpp"
#include "plattform/prozess.hpp"
#include "plattform/tastatur.hpp"
#include "service/leitung.hpp"
#include "system/rechte.hpp"

#include <cstdio>
#include <unistd.h>

namespace orvane {

namespace {

constexpr auto GESUND_ZEIT = std::chrono::seconds(2);

bool gesund_antwortet(const std::string& adresse) {
    const size_t schema = adresse.find("://");
    if (schema == std::string::npos) return false;
    const size_t pfad = adresse.find('/', schema + 3);
    const std::string basis = pfad == std::string::npos ? adresse : adresse.substr(0, pfad);
    const std::string ziel = pfad == std::string::npos ? "/" : adresse.substr(pfad);
    try {
        auto v = leitung_oeffnen(basis, GESUND_ZEIT);
        v->senden("GET", ziel, "", {});
        Antwort a = v->lesen();
        v->schliessen();
        if (a.status < 200 || a.status >= 300) return false;
        Wert w = json_lesen(a.koerper);
        auto it = w.find("programm");
        return w.is_object() && it != w.end() && it->is_string() && it->get<std::string>() == "sprechwerk";
    } catch (const std::exception&) {
        return false;
    }
}

const char* const TASTATUR_TITEL = "Orvane darf die Tastatur nicht mithören";
const char* const TASTATUR_TEXT =
    "Öffne Datenschutz & Sicherheit › Eingabeüberwachung und setze einen Haken bei „Orvane\". Falls es dort noch "
    "nicht steht, mit „+\" aus dem Programme-Ordner hinzufügen.\n\nWichtig: Die Freigabe gilt immer für das "
    "Programm, das startet. Hast du es bisher im Terminal benutzt, zählt dessen Freigabe hier nicht.";

}  // namespace

std::string gesund_adresse(const std::string& adresse) { return adresse.substr(0, adresse.find('?')) + "gesund"; }

bool schon_da() {
    auto adresse = marke_lesen();
    if (!adresse) return false;
    if (!gesund_antwortet(gesund_adresse(*adresse))) return false;
    try {
        prozess_warten({"xdg-open", *adresse});
    } catch (const std::exception&) {
        // the opening tool's failure goes unnoticed
    }
    return true;
}

std::string bereit_zeile(const std::string& tastenname, bool umschalten) {
    const std::string weise = umschalten ? tastenname + " drücken, sprechen, noch einmal drücken"
                                         : tastenname + " halten, sprechen, loslassen";
    return "Bereit. " + weise + ". Fenster über das Symbol in der Menüleiste.";
}

void lauschen() {
    if (schon_da()) {
        zeile("Orvane läuft bereits — Fenster geholt.");
        return;
    }
    reste_aufraeumen();
    const Taste& taste = taste_zu(konfig_text(konfig(), "taste"));
    {
        Wert k = konfig();
        auto it = k.find("modus");
        BEDIENUNG.umschalten = it != k.end() && it->is_string() && it->get<std::string>() == "umschalten";
    }
    // No window of its own is shown: on this desktop that is all an accessory application is.
    oberflaeche_bereit();
    Sprechwerk werk;
    verarbeitung_anschliessen(werk);
    Hoerzustand zustand(taste.maske, werk);
    rechte_sichern();
    std::unique_ptr<Mithoerer> tap;
    try {
        tap = tap_anlegen(zustand);
    } catch (const std::exception&) {
        abbruch(TASTATUR_TITEL, TASTATUR_TEXT, std::string("Privacy_ListenEvent"));
    }
    zeile("Fenster nicht verfügbar (Bedienfläche in dieser Fassung nicht enthalten), Orvane läuft trotzdem.");
    zustand.tap = tap.get();
    tap->einschalten();
    if (konfig_text(konfig(), "taste") == "fn" && fn_belegt())
        zeile("Achtung: Die Fn-Taste erreicht unter X11 keine Programme und kann hier nicht auslösen. In den "
              "Einstellungen Control, Option (Alt) oder Umschalt als Taste wählen.");
    zeile(bereit_zeile(taste.name, BEDIENUNG.umschalten));
    plattform_vorwaermen();
    hauptschleife_laufen();
    // The loop ends only when the user quits; workers may still run, so no destructors.
    std::fflush(stdout);
    ::_exit(0);
}

}  // namespace orvane
