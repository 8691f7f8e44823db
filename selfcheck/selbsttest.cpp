#include "selfcheck/selbsttest.hpp"

#include "basis/arbeitsordner.hpp"
#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "dictation/nebenher.hpp"
#include "dictation/tasten.hpp"
#include "pending/unerledigt.hpp"
#include "plattform/anschluss.hpp"
#include "plattform/hinweis.hpp"
#include "plattform/leiste.hpp"
#include "plattform/rechte.hpp"
#include "plattform/zwischenablage.hpp"
#include "selfcheck/pruefen.hpp"
#include "service/dienst.hpp"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

namespace orvane {
namespace fs = std::filesystem;

namespace selbstpruefung {

namespace {

std::mutex& ordner_riegel() {
    static std::mutex m;
    return m;
}

// The folder of the run under way; empty between runs.
fs::path& laufordner() {
    static fs::path p;
    return p;
}

}  // namespace

fs::path probeordner() {
    const std::lock_guard g(ordner_riegel());
    if (laufordner().empty()) throw std::logic_error("Selbsttest ohne eigenen Ordner");
    return laufordner();
}

fs::path probedatei(const std::string& name, std::size_t groesse) {
    const fs::path p = probeordner() / name;
    std::ofstream aus(p, std::ios::binary | std::ios::trunc);
    aus << std::string(groesse, '\0');
    aus.close();
    if (!aus) throw std::runtime_error("Probedatei " + p.string() + " ließ sich nicht schreiben");
    return p;
}

Wegraeumen::~Wegraeumen() {
    std::error_code ec;
    fs::remove_all(pfad_, ec);
}

namespace {

// The settings file as written, without the defaults laid under it.
Wert konfig_datei() {
    std::ifstream ein(KONFIG(), std::ios::binary);
    std::ostringstream puffer;
    puffer << ein.rdbuf();
    return json_lesen(puffer.str());
}

}  // namespace

void einstellungen_und_plattform() {
    pruefen(plattformwege().rechte != nullptr,
            "ohne diese Abfrage merkt das Programm nicht, dass es nichts mithören darf");
    recht_eingabe();  // "not granted" is a fine answer here; only a missing query is a fault
    if (FN != 8388608) throw Pruefungsfehler(std::to_string(FN));
}

void einstellungen_speichern() {
    konfig_speichern({{"sprache", "de"}, {"fachwoerter", {"Füllwörter"}}, {"fremd", 1}, {"kontingent_stunden", "12"}});
    fs::path neu = KONFIG();
    neu += ".neu";
    pruefen(!fs::exists(neu), "die Zwischendatei muss verschwinden");
    const Wert k = konfig();
    pruefen(k["fachwoerter"] == Wert::array({"Füllwörter"}), "Umlaute müssen heil bleiben");
    pruefen(!k.contains("fremd"), "fremde Schlüssel dürfen nicht durchrutschen");
    pruefen(k["kontingent_stunden"].is_number_float() && k["kontingent_stunden"].get<double>() == 12.0,
            "Zahlen müssen Zahlen werden");
    konfig_speichern({{"kontingent_stunden", "viel"}});
    pruefen(!konfig_datei().contains("kontingent_stunden"), "was keine Zahl werden kann, gehört verworfen");
    // The recording checks that follow play no sound.
    konfig_speichern({{"toene", false}});
}

void bedienung() {
    konfig_speichern({{"modus", "umschalten"}});
    pruefen(BEDIENUNG.umschalten, "Sichern muss die Bedienung sofort umstellen");
    konfig_speichern({{"modus", "halten"}});
    pruefen(!BEDIENUNG.umschalten, "Sichern von „halten\" muss den Umschaltbetrieb sofort beenden");
}

void bias_woerter() {
    const Wert vorher = konfig();
    Wert mit = vorher;
    mit["fachwoerter"] = {"Redoded Digital", "Payment", "Payment"};
    konfig_speichern(mit);
    const std::vector<std::string> woerter = _bias_woerter();
    konfig_speichern(vorher);
    pruefen(woerter.size() <= 100, "höchstens 100 Begriffe");
    for (const auto& w : woerter)
        pruefen(w.find_first_of(" ,") == std::string::npos, "die API lehnt Lücken und Kommas ab");
    std::vector<std::string> sortiert = woerter;
    std::sort(sortiert.begin(), sortiert.end());
    pruefen(std::adjacent_find(sortiert.begin(), sortiert.end()) == sortiert.end(), "keine Dubletten");
    auto da = [&](const char* w) { return std::find(woerter.begin(), woerter.end(), w) != woerter.end(); };
    pruefen(da("Redoded") && da("Digital"), "mehrteilige Einträge zerlegen");
}

void zwischenablage() {
    // Without a display there is no clipboard to check; a headless build still runs the rest.
    if (!oberflaeche_bereit()) {
        zeile("Zwischenablage nicht geprüft (kein Bildschirm).");
        return;
    }
    const std::optional<std::string> vorher = zwischenablage_lesen();
    zwischenablage_leeren();
    zwischenablage_setzen("Sprechwerk-Selbsttest");
    const std::optional<std::string> gelesen = zwischenablage_lesen();
    // The user's text goes back before the verdict, so a failed check does not lose it.
    zwischenablage_leeren();
    if (vorher) {
        zwischenablage_setzen(*vorher);
        zwischenablage_uebergeben();  // it outlives this short run where a clipboard manager runs
    }
    pruefen(gelesen == "Sprechwerk-Selbsttest",
            "die Zwischenablage gibt „Sprechwerk-Selbsttest\" nicht zurück: " +
                (gelesen ? "„" + *gelesen + "\"" : std::string("kein Text")));
}

void programmdateien() {
    for (const std::string name : {"oberflaeche.html", "toene/Tink.wav", "toene/Pop.wav", "toene/Funk.wav",
                                   "toene/Basso.wav", LEISTEN_SYMBOL}) {
        const fs::path p = ressource(name);
        std::error_code ec;
        pruefen(fs::is_regular_file(p, ec), "„" + p.string() + "\" fehlt: das Programm ist unvollständig installiert");
    }
}

namespace {

// Gives the run a folder of its own, made fresh (nothing of an earlier run nor anything another
// user planted can be in it), and points the settings at "sprechwerk-selbsttest.json" there.
// Restores the real path and removes the folder with everything in it at the end.
class Einstellungsumleitung {
public:
    Einstellungsumleitung() : echt_(KONFIG()), ordner_("sprechwerk-selbsttest-") {
        {
            const std::lock_guard g(ordner_riegel());
            laufordner() = ordner_.pfad();
        }
        KONFIG_ersetzen(ordner_.pfad() / "sprechwerk-selbsttest.json");
    }
    ~Einstellungsumleitung() {
        // Sounds the checks asked for read the settings when they start: still the temporary ones.
        nebenher_abwarten();
        KONFIG_ersetzen(echt_);
        const std::lock_guard g(ordner_riegel());
        laufordner().clear();
    }
    Einstellungsumleitung(const Einstellungsumleitung&) = delete;
    Einstellungsumleitung& operator=(const Einstellungsumleitung&) = delete;

private:
    fs::path echt_;
    Arbeitsordner ordner_;
};

void alle_pruefungen(const Selbsttestwege& wege) {
    Einstellungsumleitung umleitung;
    einstellungen_und_plattform();
    einstellungen_speichern();
    laufnummern(wege);
    anzeige_grenzen();
    unerledigt_ordner(wege);
    abbrechen();
    anhalten();
    rechte();
    transport(wege);
    alte_antwort();
    zeitzeile_und_wiederholung();
    kosten_grundlagen();
    bedienung();
    gesten();
    trigger_tasten();
    pegel_skala();
    sprechpegel();
    sprachreihe();
    lauflicht_pruefen();
    equalizer_pruefen();
    nachmessen_pruefen();
    kosten_konstanten();
    bias_woerter();
    verbrauch_summen();
    zwischenablage();
    programmdateien();
}

}  // namespace
}  // namespace selbstpruefung

Selbsttestwege selbsttest_wege() {
    return {
        [](const fs::path&) -> std::unique_ptr<Recorder> { return nullptr; },
        [](const std::string& adresse, const std::string& pfad, const std::string& koerper, const Kopf& kopf,
           int versuche) { return _ueber_leitung(adresse, pfad, koerper, kopf, versuche); },
        [](const fs::path& pfad) { return beiseite(pfad); },
    };
}

std::optional<std::string> selbsttest_laufen(const Selbsttestwege& wege) {
    try {
        selbstpruefung::alle_pruefungen(wege);
    } catch (const Pruefungsfehler& e) {
        return e.what();
    } catch (const std::exception& e) {
        // The real file system (or anything else outside the checks) failed: that ends the run too.
        return format("Selbsttest abgebrochen: %s", e.what());
    } catch (...) {
        return std::string("Selbsttest abgebrochen: unbekannter Fehler");
    }
    zeile("Selbsttest ok");
    return std::nullopt;
}

void selbsttest() { selbsttest_mit(selbsttest_wege()); }

void selbsttest_mit(const Selbsttestwege& wege) {
    if (auto fehler = selbsttest_laufen(wege)) beenden_mit(*fehler);
}

}  // namespace orvane
