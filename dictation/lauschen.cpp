#include "dictation/lauschen.hpp"

#include "basis/ausgabe.hpp"
#include "basis/datei.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "delivery/einfuegen.hpp"
#include "dictation/fernbefehl.hpp"
#include "dictation/sprechwerk.hpp"
#include "dictation/tasten.hpp"
#include "dictation/verarbeiten.hpp"
#include "dictation/wartend.hpp"
#include "ledger/verbrauch.hpp"
#include "ledger/verlauf.hpp"
#include "fenster/holen.hpp"
#include "fenster/oberflaeche.hpp"
#include "pending/unerledigt.hpp"
#include "plattform/anschluss.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/hinweis.hpp"
#include "plattform/leiste.hpp"
#include "plattform/prozess.hpp"
#include "plattform/rechte.hpp"
#include "plattform/signale.hpp"
#include "plattform/sitzung.hpp"
#include "plattform/tastatur.hpp"
#include "plattform/zwischenablage.hpp"
#include "service/leitung.hpp"
#include "system/abbruch.hpp"
#include "system/rechte.hpp"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace orvane {

namespace {

const char* const TASTATUR_TITEL = "Orvane kann die Tastatur nicht mithören";

// Under X11 the listener needs the X display and its XInput 2; nothing is granted per program.
std::string tastatur_text(const std::string& grund) {
    return "Unter X11 hört Orvane die Tasten über XInput 2 mit, ohne eine wegzunehmen. Das geht hier nicht: " + grund +
           ".\n\nAbhilfe: Orvane in der grafischen Sitzung starten (DISPLAY muss auf den laufenden X-Bildschirm "
           "zeigen), oder unter Wayland mit Lesezugriff auf /dev/input (Gruppe „input\": sudo usermod -aG input "
           "$USER, dann neu anmelden).";
}

// Takes the instance lock for the rest of the process's life; false when another process holds it.
// The open file is not inherited by child processes, so a sound player that outlives the program
// never keeps the lock.
bool instanz_sperren() {
    static Fd gehalten;
    if (gehalten) return true;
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

std::filesystem::path SPERRE() { return DATEN() / "sprechwerk.lock"; }

std::string gesund_adresse(const std::string& adresse) { return adresse.substr(0, adresse.find('?')) + "gesund"; }

// The marker's server is checked (this user's process, this data folder's mark) before the token
// goes there; a leftover marker may name another home's instance or another user's server.
std::optional<Geholt> schon_da() {
    auto adresse = marke_lesen();
    if (!adresse) return std::nullopt;
    Geholt g = einstellungen_holen(*adresse);
    if (!g.erreicht) return std::nullopt;
    return g;
}

std::string schon_da_zeile() {
    const auto adresse = marke_lesen();
    if (!adresse) return "Orvane läuft bereits.";
    return "Orvane läuft bereits — " + geholt_zeile(einstellungen_holen(*adresse));
}

std::string bereit_zeile(const std::string& tastenname, bool umschalten, bool tastatur, bool leiste) {
    const std::string weise =
        !tastatur  ? "Auslösen nur über Fernbefehle (sprechwerk --taste-unten/--taste-oben als Tastenkürzel des "
                     "Desktops, siehe README)"
        : umschalten ? tastenname + " drücken, sprechen, noch einmal drücken"
                     : tastenname + " halten, sprechen, loslassen";
    const std::string fenster = leiste ? "Fenster über das Orvane-Symbol in der Leiste oder mit sprechwerk --oberflaeche"
                                       : "Fenster mit sprechwerk --oberflaeche";
    return "Bereit. " + weise + ". " + fenster + ".";
}

std::string fn_zeile(bool wayland) {
    return std::string("Achtung: Die Fn-Taste erreicht unter ") + (wayland ? "Wayland" : "X11") +
           " keine Programme und kann hier nicht auslösen. Auf der Einstellungsseite eine andere Taste wählen, etwa "
           "Control rechts.";
}

// The running dictation service: the one owner of what listens (keyboard, remote commands) and of
// the dictation control, whose workers co-own it. Members in the order they must go, last first.
class Diktatdienst {
public:
    // `oberflaeche`: the control surface of the first-run setup, if it runs already.
    Diktatdienst(const Tastenname& taste, std::unique_ptr<Oberflaeche> oberflaeche);
    Diktatdienst(const Diktatdienst&) = delete;
    Diktatdienst& operator=(const Diktatdienst&) = delete;

    // Until a signal or "Beenden" ends the main loop.
    void laufen() { hauptschleife_laufen(); }
    void abschliessen();
    // After abschliessen: whether every worker has ended.
    bool fertig() const { return fertig_; }

private:
    bool fertig_ = true;
    Tastenname taste_;
    std::unique_ptr<Oberflaeche> oberflaeche_;
    std::shared_ptr<Sprechwerk> werk_;
    std::unique_ptr<Hoerzustand> zustand_;
    std::unique_ptr<Mithoerer> tap_;
    std::unique_ptr<Fernempfang> fern_;
    // Ledger lines and history entries that a full disk held back are tried again now and then.
    Zeitgeber nachtrag_{std::chrono::seconds(30), [] {
                            verbrauch_nachtragen();
                            verlauf_nachtragen();
                            return true;
                        }};
};

// The start-up steps from the dictation control on, in their fixed order.
Diktatdienst::Diktatdienst(const Tastenname& taste, std::unique_ptr<Oberflaeche> oberflaeche)
    : taste_(taste), oberflaeche_(std::move(oberflaeche)), werk_(std::make_shared<Sprechwerk>()),
      zustand_(std::make_unique<Hoerzustand>(taste, *werk_)) {
    zustand_->folgt_einstellung = true;
    zustand_->taste_stand = BEDIENUNG.taste_stand.load();
    verarbeitung_anschliessen(*werk_);
    if (wayland_sitzung()) wayland_ausloeser_pruefen();
    rechte_sichern();
    std::string ohne_tap;
    try {
        tap_ = tap_anlegen(*zustand_);
    } catch (const std::exception& f) {
        // On Wayland the desktop's own key bindings can still drive the dictation (remote commands).
        if (!wayland_sitzung()) abbruch(TASTATUR_TITEL, tastatur_text(f.what()), Freigabe::eingabe);
        ohne_tap = f.what();
    }
    signale_anschliessen();
    // Before the surface: a start that cannot be triggered ends here, and leaves no marker behind.
    fern_ = fernempfang_starten(*werk_);
    if (wayland_sitzung()) wayland_wege_melden(tap_ != nullptr, ohne_tap, fern_ != nullptr);
    oberflaeche_ = oberflaeche_anschliessen(std::move(oberflaeche_), beenden);
    zustand_->tap = tap_.get();
    if (tap_) tap_->einschalten();
    if (std::string(taste_.code) == "fn" && fn_belegt()) zeile(fn_zeile(wayland_sitzung()));
    zeile(bereit_zeile(taste_.name, BEDIENUNG.umschalten, tap_ != nullptr, leistenwirt_da()));
    plattform_vorwaermen();
}

// The end, main thread, in this order: no recording is lost, nothing new starts, deliveries under
// way finish or are kept, no key of a paste stays down, an earlier clipboard text is put back,
// and the surface takes its marker away and hands the clipboard over.
void Diktatdienst::abschliessen() {
    if (auto pfad = werk_->aufheben())
        if (auto neu = beiseite(*pfad, "Orvane wurde während der Aufnahme beendet."))
            zeile("Aufnahme aufgehoben: " + neu->filename().string());
    zustand_->tap = nullptr;
    tap_.reset();
    fern_.reset();  // removes the socket file
    verarbeitung_beenden();
    // What still waits for the service is kept by now: its network steps end at once.
    leitungen_abbrechen();
    if (!werk_->arbeiten_abwarten(std::chrono::seconds(2))) fertig_ = false;
    tasten_loslassen();
    verbrauch_nachtragen(true);
    verlauf_nachtragen(true);
    zuruecklegen_abwarten(std::chrono::milliseconds(1500));
    if (oberflaeche_) oberflaeche_->abschliessen();
}

void lauschen(std::unique_ptr<Oberflaeche> oberflaeche) {
    // The lock decides, before everything that could touch a running instance's files; the marker
    // is asked only when another process holds it (a leftover one may name another home's
    // instance, and an instance without a control surface writes none).
    if (!instanz_sperren()) {
        zeile(schon_da_zeile());
        return;
    }
    reste_aufraeumen();
    dienstwege_anschliessen();
    std::string unbekannt;
    Tastenname taste{};
    {
        Wert k = konfig();
        auto it = k.find("modus");
        BEDIENUNG.umschalten = it != k.end() && it->is_string() && it->get<std::string>() == "umschalten";
        const std::string gespeichert = konfig_text(k, "taste");
        taste = taste_zu(gespeichert, &unbekannt);
        BEDIENUNG.taste_setzen(taste.code);
    }
    if (!unbekannt.empty()) zeile(unbekannt);
    // A hand-edited address that can never be used: said now, not first at the end of a dictation.
    if (const auto fehler = adresse_fehler(konfig_text(konfig(), "server")))
        zeile(*fehler + " Bis sie in den Einstellungen berichtigt ist, geht keine Aufnahme hinaus; jede bleibt für "
                        "sprechwerk --nachreichen.");
    // No window of its own is shown: on this desktop that is all an accessory application is.
    oberflaeche_bereit();
    if (const auto& beschreiben = plattformwege().anschluss_beschreiben) zeile(beschreiben());
    bool alle_fertig = true;
    {
        Diktatdienst dienst(taste, std::move(oberflaeche));
        dienst.laufen();
        dienst.abschliessen();
        alle_fertig = dienst.fertig();
    }
    if (!alle_fertig) {
        // A worker stuck past every deadline (none is expected: its network steps were cut short)
        // would have the process's static objects destroyed under it by exit().
        zeile("Eine Verarbeitung endet nicht, Orvane beendet sich ohne sie.");
        std::fflush(stdout);
        ::_exit(0);
    }
}

bool ersteinrichtung() {
    if (!instanz_sperren()) {
        zeile(schon_da_zeile());
        return true;
    }
    signale_anschliessen();
    dienstwege_anschliessen();
    std::unique_ptr<Oberflaeche> oberflaeche;
    switch (zugang_abwarten(beenden, oberflaeche)) {
        case Ersteinrichtung::ohne_oberflaeche:
            return false;
        case Ersteinrichtung::beendet:
            oberflaeche->abschliessen();
            return true;
        case Ersteinrichtung::zugang_da:
            lauschen(std::move(oberflaeche));
            return true;
    }
    return true;
}

}  // namespace orvane
