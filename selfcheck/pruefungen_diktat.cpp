// Checks of the dictation control, the overlay's limits, the pending folder and the permissions.
#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "dictation/nebenher.hpp"
#include "dictation/tasten.hpp"
#include "feedback/overlay.hpp"
#include "pending/unerledigt.hpp"
#include "plattform/pillenfenster.hpp"
#include "selfcheck/pruefen.hpp"
#include "system/rechte.hpp"

#include <chrono>
#include <thread>

namespace orvane::selbstpruefung {
namespace fs = std::filesystem;

namespace {

std::size_t faeden() {
    std::size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/task"); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

// A start pre-warms a service connection on a detached thread that reads the settings. It must do
// so while they are still the temporary ones (no service address): were it late, it would find the
// real address once the run has put the real settings back, and reach the network.
void starten(Sprechwerk& werk) {
    nebenher_abwarten();  // the helper thread that the start hands its jobs to runs and is idle
    const std::size_t vorher = faeden();
    werk.start();
    nebenher_abwarten();  // the start's jobs have run: the pre-warming thread has been started
    for (int i = 0; i < 2000 && faeden() > vorher; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pruefen(faeden() <= vorher, "die Vorwärmung eines Aufnahmestarts endet nicht");
}

// A dictation control with a window substitute (no panel, no recorder, run number 0) whose
// recorder factory answers a recorder substitute.
std::unique_ptr<Sprechwerk> ersatzwerk() {
    auto werk = std::make_unique<Sprechwerk>(std::make_unique<PillenfensterOhneAnzeige>());
    werk->_recorder_anlegen = [](const fs::path&) -> std::unique_ptr<Recorder> {
        return std::make_unique<Ersatzrecorder>(std::make_shared<Recorderstand>());
    };
    return werk;
}

// Starts `werk`, then puts a one-byte file `name` and a recorder substitute in place of what the
// start made. Answers the substitute's state.
std::shared_ptr<Recorderstand> starten_mit(Sprechwerk& werk, const std::string& name) {
    starten(werk);
    werk.pfad = probedatei(name);
    auto stand = std::make_shared<Recorderstand>();
    werk.recorder = std::make_unique<Ersatzrecorder>(stand);
    return stand;
}

std::string modus_text(Modus m) { return "„" + std::string(modus_name(m)) + "\""; }

bool hat(const std::string& text, const std::string& teil) { return text.find(teil) != std::string::npos; }

}  // namespace

void laufnummern(const Selbsttestwege& wege) {
    auto werk = ersatzwerk();
    auto* fenster = static_cast<PillenfensterOhneAnzeige*>(werk->overlay->fenster.get());
    auto ersatz_fabrik = werk->_recorder_anlegen;
    werk->_recorder_anlegen = wege.fehlstart;
    starten(*werk);
    pruefen(werk->lauf == 0, "eine gescheiterte Aufnahme darf keine Laufnummer verbrauchen");
    pruefen(werk->overlay->modus == Modus::keiner, "und keine Anzeige hinterlassen");
    werk->_recorder_anlegen = ersatz_fabrik;
    starten(*werk);
    pruefen(werk->lauf == 1 && werk->overlay->modus == Modus::hoert,
            format("ein gelungener Start muss Laufnummer 1 und „hoert\" zeigen (Laufnummer %ld, Anzeige %s)",
                   werk->lauf.load(), modus_text(werk->overlay->modus).c_str()));
    werk->_melden(Modus::keiner, 0);
    pruefen(werk->overlay->modus == Modus::hoert, "ein alter Lauf darf die neue Anzeige nicht löschen");
    werk->_melden(Modus::keiner, 1);
    pruefen(werk->overlay->modus == Modus::keiner, "der eigene Lauf darf sie aufräumen");
    // With the mode cleared the tick ends at its next beat; no main loop runs here, so run that beat.
    werk->overlay->takt();
    const int vorher = fenster->nach_vorn_gerufen;
    werk->_melden(Modus::fehler, 1);
    pruefen(fenster->nach_vorn_gerufen - vorher == 1 && werk->overlay->timer,
            "eine Meldung braucht einen laufenden Takt");
}

void anzeige_grenzen() {
    Overlay o([] { return -60.0; }, std::make_unique<PillenfensterOhneAnzeige>());
    o.modus = Modus::denkt;
    o.view.modus = Modus::denkt;
    o.halten = *grenze(Modus::denkt) + 1;
    o.takt();
    pruefen(o.modus == Modus::fehler, "eine endlose Verarbeitung muss von selbst auffliegen");
    o.halten = *grenze(Modus::fehler) + 1;
    o.view.modus = Modus::fehler;
    o.takt();
    pruefen(o.modus == Modus::keiner, "auch die Fehlermeldung verschwindet wieder");
    o.modus = Modus::pause;
    o.view.modus = Modus::pause;
    o.halten = 18000;
    o.takt();
    pruefen(o.modus == Modus::pause, "eine Pause darf nicht von selbst verfallen");
}

void unerledigt_ordner(const Selbsttestwege& wege) {
    const fs::path echt = UNERLEDIGT();
    const fs::path ordner = probeordner() / "sprechwerk-unerledigt-test";
    Wegraeumen raeumen(ordner);
    UNERLEDIGT_ersetzen(ordner);
    struct Zurueck {
        fs::path p;
        ~Zurueck() { UNERLEDIGT_ersetzen(p); }
    } zurueck{echt};

    const fs::path probe = probedatei("sprechwerk-probe.m4a");
    Wegraeumen probe_weg(probe);
    const auto ziel = wege.beiseite(probe);
    pruefen(ziel && !fs::exists(probe), "Aufnahme muss umziehen");
    const std::size_t eine = offene_aufnahmen().size();
    pruefen(eine == 1, format("nach dem ersten Beiseitelegen liegen %zu Aufnahmen im Ordner statt einer", eine));
    for (int i = 0; i < 12; ++i) {
        const fs::path p = probedatei(format("sprechwerk-probe%02d.m4a", i));
        Wegraeumen weg(p);
        wege.beiseite(p);
    }
    pruefen(offene_aufnahmen().size() <= 10, "der Ordner darf nicht unbegrenzt wachsen");
}

void abbrechen() {
    auto werk = ersatzwerk();
    const fs::path datei = probeordner() / "sprechwerk-abbruch-test.m4a";
    Wegraeumen weg(datei);
    auto stand = starten_mit(*werk, datei.filename().string());
    const long lauf = werk->lauf;
    pruefen(werk->abbrechen(), "eine laufende Aufnahme muss sich abbrechen lassen");
    pruefen(stand->gestoppt, "das Mikrofon muss frei werden");
    pruefen(!werk->recorder, "danach läuft nichts mehr");
    pruefen(!fs::exists(datei), "die Aufnahme darf nicht liegen bleiben");
    pruefen(werk->overlay->modus == Modus::keiner, "und die Anzeige gehört weg");
    pruefen(werk->lauf == lauf, "ein Abbruch verbraucht keine neue Laufnummer");
    pruefen(!werk->abbrechen(), "ohne laufende Aufnahme gibt es nichts abzubrechen");
    pruefen(sondertaste(Taste::x(KEYSYM_ESCAPE)) == Sondertaste::escape &&
                sondertaste(Taste::evdev(EVDEV_ESCAPE)) == Sondertaste::escape,
            "Escape wird unter X11 und aus /dev/input erkannt — daran hängt das Abbrechen");
    pruefen(sondertaste(Taste::x(KEYSYM_LEER)) == Sondertaste::leer &&
                sondertaste(Taste::evdev(EVDEV_LEER)) == Sondertaste::leer,
            "die Leertaste wird unter X11 und aus /dev/input erkannt — daran hängt das Anhalten");
    pruefen(!grenze(Modus::pause),
            "eine Pause darf nicht von selbst ablaufen — wer nachdenkt, braucht auch zehn Minuten");
}

void anhalten() {
    auto werk = ersatzwerk();
    const fs::path datei = probeordner() / "sprechwerk-pause-test.m4a";
    const fs::path datei2 = probeordner() / "sprechwerk-pause-test2.m4a";
    Wegraeumen weg(datei), weg2(datei2);
    auto stand = starten_mit(*werk, datei.filename().string());
    const long lauf = werk->lauf;
    pruefen(werk->pause_um(), "eine laufende Aufnahme muss sich anhalten lassen");
    pruefen(werk->pausiert && !stand->laeuft, "das Mikrofon muss stillstehen");
    if (werk->overlay->modus != Modus::pause) throw Pruefungsfehler(modus_text(werk->overlay->modus));
    pruefen(werk->pause_um(), "und sie muss weiterlaufen können");
    pruefen(!werk->pausiert && stand->laeuft, "danach nimmt dieselbe Datei wieder auf");
    if (werk->overlay->modus != Modus::hoert) throw Pruefungsfehler(modus_text(werk->overlay->modus));
    pruefen(werk->lauf == lauf, "Anhalten verbraucht keine neue Laufnummer");
    werk->pause_um();
    pruefen(werk->abbrechen() && !werk->pausiert, "ein Abbruch löst auch die Pause");

    starten_mit(*werk, datei2.filename().string());
    werk->overlay->roh.clear();
    werk->pause_um();
    werk->stop();
    pruefen(!werk->pausiert, "nach dem Loslassen darf keine Pause übrig bleiben");
    pruefen(!werk->recorder, "nach dem Loslassen darf kein Recorder übrig bleiben");
    pruefen(werk->overlay->modus == Modus::keiner,
            "eine zu kurze Aufnahme muss die Anzeige räumen, war " + modus_text(werk->overlay->modus));
    pruefen(!werk->pause_um(), "ohne Aufnahme gibt es nichts anzuhalten");
}

void rechte() {
    const auto& abfrage = _rechtewege().stand;
    pruefen(static_cast<bool>(abfrage), "für jedes Recht gehört ein Stand geliefert");
    pruefen(abfrage().size() == RECHTE.size(), "für jedes Recht gehört ein Stand geliefert");

    const std::string einer = rechte_text({RECHTE[1]}, false);
    pruefen(hat(einer, "ein Zugriff") && hat(einer, "Tastendruck"), einer);
    pruefen(!hat(einer, "Mikrofon"), "was da ist, gehört nicht in den Hinweis");
    pruefen(hat(einer, "Erneut prüfen"), "ohne die Tastatur reicht ein erneuter Blick");

    const std::string alle = rechte_text({RECHTE.begin(), RECHTE.end()}, true);
    pruefen(hat(alle, "3 Zugriffe"), alle);
    for (const auto& r : RECHTE) pruefen(hat(alle, r.name), r.name);
    pruefen(hat(alle, "neu starten"), "mit der Tastatur braucht es einen Neustart");
    pruefen(RECHTE[0].freigabe == Freigabe::eingabe && RECHTE[1].freigabe == Freigabe::tastendruck &&
                RECHTE[2].freigabe == Freigabe::mikrofon,
            "die Reihenfolge in RECHTE bestimmt die Knopfreihenfolge im Hinweis");
}

}  // namespace orvane::selbstpruefung
