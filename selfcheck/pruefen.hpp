#pragma once
// Private to selfcheck/: the checks in their order, the substitutes they use, and small helpers.
#include "plattform/recorder.hpp"
#include "selfcheck/selbsttest.hpp"
#include "service/leitung.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::selbstpruefung {

inline void pruefen(bool gilt, std::string_view text) {
    if (!gilt) throw Pruefungsfehler(std::string(text));
}

// The run's own folder for its files: made fresh and private (0700) in the user's own place for
// short-lived work when the run starts, removed with everything in it when the run ends.
std::filesystem::path probeordner();

// A file of `groesse` zero bytes in the run's folder.
std::filesystem::path probedatei(const std::string& name, std::size_t groesse = 1);

// Removes a file or folder of the run when the block ends, however it ends.
class Wegraeumen {
public:
    explicit Wegraeumen(std::filesystem::path p) : pfad_(std::move(p)) {}
    ~Wegraeumen();
    Wegraeumen(const Wegraeumen&) = delete;
    Wegraeumen& operator=(const Wegraeumen&) = delete;

private:
    std::filesystem::path pfad_;
};

// Recorder substitute: pause clears `laeuft`, record sets it, stop sets `gestoppt`; no time passes.
struct Recorderstand {
    bool gestoppt = false;
    bool laeuft = true;
};
class Ersatzrecorder : public Recorder {
public:
    explicit Ersatzrecorder(std::shared_ptr<Recorderstand> stand) : stand_(std::move(stand)) {}
    void setMeteringEnabled(bool) override {}
    bool record() override { return stand_->laeuft = true; }
    void pause() override { stand_->laeuft = false; }
    void stop() override { stand_->gestoppt = true; }
    double currentTime() const override { return 0.0; }
    void updateMeters() override {}
    double averagePowerForChannel(int) const override { return -60.0; }
    double peakPowerForChannel(int) const override { return -60.0; }

private:
    std::shared_ptr<Recorderstand> stand_;
};

// What every connection made for one case has seen, summed.
struct Leitungszaehler {
    int gesendet = 0;
    int geschlossen = 0;
    std::vector<std::string> ziele;
};

// Connection substitute: an optional failure raised when the request is sent or when the answer is
// fetched, else an answer with `status` and `koerper`.
struct Leitungsbild {
    enum class Moment { senden, antwort };
    enum class Fehler { keiner, zeitlimit, zurueckgesetzt };
    Fehler fehler = Fehler::keiner;
    Moment moment = Moment::antwort;
    int status = 200;
    std::string koerper = R"({"text": "gut", "sekunden": 3})";
    bool vom_dienst_zu = false;  // closed by the service while parked: offen() says so
};
class Ersatzleitung : public Verbindung {
public:
    Ersatzleitung(Leitungsbild bild, std::shared_ptr<Leitungszaehler> zaehler)
        : bild_(std::move(bild)), zaehler_(std::move(zaehler)) {}
    void senden(const std::string& methode, const std::string& ziel, const std::string& koerper,
                const Kopf& kopf) override;
    Antwort lesen() override;
    void schliessen() override { ++zaehler_->geschlossen; }
    bool offen() override { return !bild_.vom_dienst_zu; }

private:
    void scheitern(Leitungsbild::Moment jetzt) const;
    Leitungsbild bild_;
    std::shared_ptr<Leitungszaehler> zaehler_;
};

// While it lives, the connection factory makes substitutes of `bild` (or runs `fabrik`) and the
// slot starts empty; afterwards both are what they were, whether or not a check failed.
class Leitungstausch {
public:
    Leitungstausch();
    ~Leitungstausch();
    Leitungstausch(const Leitungstausch&) = delete;
    Leitungstausch& operator=(const Leitungstausch&) = delete;
    // Substitutes of `bild`, counted in the answered counter.
    std::shared_ptr<Leitungszaehler> fabrik(const Leitungsbild& bild);
    void fabrik(Fabrik f);

private:
    Fabrik alte_fabrik_;
    std::optional<Geparkt> alter_platz_;
};

// The checks, in their order. Each throws Pruefungsfehler with its text when it does not hold.
void einstellungen_und_plattform();               // 1
void einstellungen_speichern();                   // 2
void laufnummern(const Selbsttestwege& wege);     // 3
void anzeige_grenzen();                           // 4
void unerledigt_ordner(const Selbsttestwege& wege);  // 5
void abbrechen();                                 // 6
void anhalten();                                  // 7
void rechte();                                    // 8
void transport(const Selbsttestwege& wege);       // 9
void alte_antwort();                              // 10
void zeitzeile_und_wiederholung();                // 11
void kosten_grundlagen();                         // 12
void bedienung();                                 // 13
void gesten();                                    // 14
void trigger_tasten();                            // 15
void pegel_skala();                               // 16
void sprechpegel();                               // 17
void sprachreihe();                               // 18
void lauflicht_pruefen();                         // 19
void equalizer_pruefen();                         // 20
void nachmessen_pruefen();                        // 21
void kosten_konstanten();                         // 22
void bias_woerter();                              // 23
void verbrauch_summen();                          // 24
void zwischenablage();                            // 25
// The page, the sounds and the tray icon lie where the program looks for them.
void programmdateien();

}  // namespace orvane::selbstpruefung
