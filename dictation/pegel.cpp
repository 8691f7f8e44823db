#include "dictation/pegel.hpp"

#include "basis/ausgabe.hpp"
#include "basis/konfig.hpp"
#include "calibration/kalibrierung.hpp"
#include "dictation/sprechwerk.hpp"
#include "feedback/overlay.hpp"
#include "plattform/hauptschleife.hpp"

#include <filesystem>
#include <thread>

namespace orvane {
namespace fs = std::filesystem;

namespace {

constexpr int MESS_PROBEN = 150;
constexpr auto MESS_ABSTAND = std::chrono::milliseconds(33);
constexpr int TEST_ZEILEN = 30;
constexpr auto ZEILEN_ABSTAND = std::chrono::milliseconds(500);

}  // namespace

void kalibrieren() {
    const fs::path pfad = aufnahme_pfad(PEGEL_VORSILBE);
    aufnahmeordner_anlegen();
    const std::string quelle = gewaehltes_mikrofon();
    auto angelegt = recorder_anlegen(pfad, AUFNAHME_EINSTELLUNGEN, quelle);
    if (!angelegt.recorder) beenden_mit(format("Aufnahme lässt sich nicht anlegen: %s", angelegt.fehler.c_str()));
    Recorder& r = *angelegt.recorder;
    r.setMeteringEnabled(true);
    if (!r.record()) beenden_mit(startfehler_zeile(r));
    ersatz_melden(r, quelle);
    zeile("Sprich fünf Sekunden ganz normal los …");
    std::vector<double> werte;
    for (int i = 0; i < MESS_PROBEN; ++i) {
        std::this_thread::sleep_for(MESS_ABSTAND);
        r.updateMeters();
        werte.push_back(r.peakPowerForChannel(0));
        if (i % 30 == 29) zeile(format("  %d …", 5 - i / 30));
    }
    r.stop();
    std::error_code ec;
    fs::remove(pfad, ec);

    const auto [stufe, empfindlichkeit] = _empfindlichkeit_aus(werte);
    if (stufe <= RUHE_DB)
        beenden_mit(format("Nichts gehört (%.0f dB). Mikrofon stumm oder falsches Eingabegerät?", stufe));
    try {
        if (konfig_aendern("empfindlichkeit", empfindlichkeit).empty())
            beenden_mit("Einstellungen lassen sich nicht speichern: die Datei ist unlesbar und bleibt, wie sie ist.");
    } catch (const std::exception& f) {
        beenden_mit(format("Einstellungen lassen sich nicht speichern: %s", f.what()));
    }
    zeile(format("Dein Sprechpegel liegt bei %.0f dB, Empfindlichkeit auf %+.1f dB gesetzt.", stufe, empfindlichkeit));
    zeile("Probe: " + probe_streifen(werte, empfindlichkeit));
}

void pegeltest() {
    Sprechwerk werk;
    werk.vorsilbe = PEGEL_VORSILBE;
    werk.start();
    if (!werk.recorder) beenden_mit("Aufnahme läuft nicht.");
    zeile("Pille ist unten. Sprich 15 Sekunden normal — Zahlen laufen hier mit.");
    zeile("");
    zeile("  Sekunde |  peak dB | avg dB | Anteil | Balken");
    int n = 0;
    Zeitgeber drucker(ZEILEN_ABSTAND, [&] {
        ++n;
        Recorder& r = *werk.recorder;
        r.updateMeters();
        const double spitze = r.peakPowerForChannel(0);
        const double mittel = r.averagePowerForChannel(0);
        const Overlay& o = *werk.overlay;
        std::string bild;
        for (double w : o.view.werte) bild += glyphe(w);
        zeile(format("     %5.1f |   %6.1f | %6.1f |  %.2f  | %s", n * 0.5, spitze, mittel,
                     pegel_anteil(mittel, o.empfindlichkeit), bild.c_str()));
        if (n < TEST_ZEILEN) return true;
        werk.overlay->modus = Modus::keiner;
        r.stop();
        zeile("");
        zeile(format("Empfindlichkeit war: %+.1f dB · Skala %.0f bis %.0f dB", o.empfindlichkeit,
                     RUHE_DB - o.empfindlichkeit, VOLL_DB - o.empfindlichkeit));
        hauptschleife_beenden();
        return false;
    });
    hauptschleife_laufen();
}

}  // namespace orvane
