#include "dictation/lauschen.hpp"

#include "dictation/fernbefehl.hpp"
#include "dictation/sprechwerk.hpp"
#include "dictation/tasten.hpp"
#include "dictation/verarbeiten.hpp"
#include "delivery/einfuegen.hpp"
#include "fenster/oberflaeche.hpp"
#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "basis/datei.hpp"
#include "basis/konfig.hpp"
#include "system/abbruch.hpp"
#include "pending/unerledigt.hpp"
#include "plattform/anschluss.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/hinweis.hpp"
#include "plattform/prozess.hpp"
#include "plattform/rechte.hpp"
#include "plattform/signale.hpp"
#include "plattform/sitzung.hpp"
#include "plattform/zwischenablage.hpp"
#include "plattform/tastatur.hpp"
#include "service/leitung.hpp"
#include "system/rechte.hpp"

#include <cstdio>
#include <fcntl.h>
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
        // The 2 s hold for the whole exchange: a peer that trickles bytes must not hold the start.
        auto v = leitung_oeffnen(basis, GESUND_ZEIT, std::chrono::steady_clock::now() + GESUND_ZEIT);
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

// Takes the instance lock for the rest of the process's life; false when another process holds it.
// The open file is not inherited by child processes, so a sound player that outlives the program
// never keeps the lock.
bool instanz_sperren() {
    static Fd gehalten;
    const auto pfad = SPERRE();
    try {
        Fd fd = datei_oeffnen(pfad, O_RDWR | O_CREAT);
        if (!sperren_versuchen(fd, pfad)) return false;
        gehalten = std::move(fd);
        return true;
    } catch (const std::exception& e) {
        abbruch("Orvane kann nicht starten",
                format("Die Sperrdatei im Datenordner ließ sich nicht anlegen (%s). Ohne sie könnten zwei Orvane "
                       "gleichzeitig laufen und einander die Aufnahmen löschen.",
                       e.what()));
    }
}

// On Wayland without a readable keyboard and without remote commands nothing can start a
// dictation: both causes and their remedies are said before the permission text, which names
// neither.
void wayland_ausloeser_pruefen() {
    if (recht_eingabe()) return;
    std::string fern;
    try {
        fern_pfad();
    } catch (const FernFehler& f) {
        fern = f.what();
    }
    zeile("Wayland-Sitzung ohne Auslöser: Die Tastaturen in /dev/input sind nicht lesbar (Abhilfe: das Konto in "
          "die Gruppe „input\" aufnehmen und neu anmelden), und Fernbefehle gehen nicht: " + fern);
}

// On Wayland: the ways to trigger a dictation that the start-up found, in one line. With neither
// the keyboard nor remote commands nothing could start a recording: the fatal notice.
void wayland_wege_melden(bool tastatur, const std::string& ohne_tastatur, bool fernbefehle) {
    if (!tastatur && !fernbefehle) abbruch(TASTATUR_TITEL, ohne_tastatur);
    if (!tastatur) {
        zeile("Wayland-Sitzung: " + ohne_tastatur +
              " Auslösen daher nur über Tastenkürzel des Desktops mit sprechwerk --taste-unten/--taste-oben.");
    } else {
        zeile(std::string("Wayland-Sitzung: Tastatur direkt aus /dev/input gelesen") +
              (fernbefehle ? ", dazu Fernbefehle für Tastenkürzel des Desktops." : "."));
    }
}

// The service's dictation control, for its end (which may come from a signal or the tray menu).
std::weak_ptr<Sprechwerk>& laufendes_werk() {
    static std::weak_ptr<Sprechwerk> werk;
    return werk;
}

// SIGINT, SIGTERM, SIGHUP and the tray's "Beenden" only ask the main loop to end: the service's
// end sequence runs after it, on the main thread.
void beenden() { hauptschleife_beenden(); }

void signale_anschliessen() {
    static bool angeschlossen = false;
    if (angeschlossen) return;
    bei_signal_beenden(beenden);
    angeschlossen = true;
}

}  // namespace

void dienst_abschliessen() {
    // A recording still being made is kept for --nachreichen, as one whose text has not come back.
    if (auto werk = laufendes_werk().lock())
        if (auto pfad = werk->aufheben())
            if (auto neu = beiseite(*pfad)) zeile("Aufnahme aufgehoben: " + neu->filename().string());
    verarbeitung_beenden();
    tasten_loslassen();
    zuruecklegen_abwarten(std::chrono::milliseconds(1500));
}

std::filesystem::path SPERRE() { return DATEN() / "sprechwerk.lock"; }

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
    // The lock comes before everything that could touch a running instance's files; the marker
    // alone cannot tell, since an instance without a control surface writes none.
    const bool allein = instanz_sperren();
    if (schon_da()) {
        zeile("Orvane läuft bereits — Fenster geholt.");
        return;
    }
    if (!allein) {
        zeile("Orvane läuft bereits.");
        return;
    }
    reste_aufraeumen();
    const Ausloeser& taste = taste_zu(konfig_text(konfig(), "taste"));
    {
        Wert k = konfig();
        auto it = k.find("modus");
        BEDIENUNG.umschalten = it != k.end() && it->is_string() && it->get<std::string>() == "umschalten";
    }
    // No window of its own is shown: on this desktop that is all an accessory application is.
    oberflaeche_bereit();
    if (const auto& beschreiben = plattformwege().anschluss_beschreiben) zeile(beschreiben());
    // Shared, so that every worker co-owns the control it reports to.
    const auto werk = std::make_shared<Sprechwerk>();
    laufendes_werk() = werk;
    verarbeitung_anschliessen(*werk);
    Hoerzustand zustand(taste.maske, *werk);
    if (wayland_sitzung()) wayland_ausloeser_pruefen();
    rechte_sichern();
    std::unique_ptr<Mithoerer> tap;
    std::string ohne_tap;
    try {
        tap = tap_anlegen(zustand);
    } catch (const std::exception& f) {
        // On Wayland the desktop's own key bindings can still drive the dictation (remote commands).
        if (!wayland_sitzung()) abbruch(TASTATUR_TITEL, TASTATUR_TEXT, Freigabe::eingabe);
        ohne_tap = f.what();
    }
    signale_anschliessen();
    oberflaeche_anschliessen(beenden);
    zustand.tap = tap.get();
    if (tap) tap->einschalten();
    auto fern = fernempfang_starten(*werk, taste.maske);
    if (wayland_sitzung()) wayland_wege_melden(tap != nullptr, ohne_tap, fern != nullptr);
    if (konfig_text(konfig(), "taste") == "fn" && fn_belegt())
        zeile("Achtung: Die Fn-Taste erreicht unter X11 keine Programme und kann hier nicht auslösen. In den "
              "Einstellungen Control, Option (Alt) oder Umschalt als Taste wählen.");
    zeile(bereit_zeile(taste.name, BEDIENUNG.umschalten));
    plattform_vorwaermen();
    hauptschleife_laufen();
    // The loop ends only when the user quits. Workers may still run: they own the control, but the
    // process's static objects (output lock, paths) would be destroyed under them by exit().
    dienst_abschliessen();
    fern.reset();  // removes the socket file
    oberflaeche::abschliessen();
    std::fflush(stdout);
    ::_exit(0);
}

bool ersteinrichtung() {
    if (schon_da()) {
        zeile("Orvane läuft bereits — Fenster geholt.");
        return true;
    }
    signale_anschliessen();
    switch (zugang_abwarten(beenden)) {
        case Ersteinrichtung::ohne_oberflaeche:
            return false;
        case Ersteinrichtung::beendet:
            oberflaeche::abschliessen();
            std::fflush(stdout);
            ::_exit(0);
        case Ersteinrichtung::zugang_da:
            lauschen();
            return true;
    }
    return true;
}

}  // namespace orvane
