#include "dictation/wartend.hpp"

#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "dictation/stille.hpp"
#include "dictation/wiederholen.hpp"
#include "fenster/dienstwege.hpp"
#include "pending/unerledigt.hpp"
#include "plattform/mitteilung.hpp"
#include "service/openai.hpp"

#include <filesystem>

namespace orvane {
namespace fs = std::filesystem;

namespace {

// The tray menu closes before the paste, so that the focus is back in the field.
constexpr auto NACH_DEM_MENUE = std::chrono::milliseconds(300);

Wert wartende_liste() {
    Wert liste = Wert::array();
    for (const Wartend& w : wartende()) {
        liste.push_back(Wert{{"name", w.pfad.filename().string()},
                             {"ms", w.ms},
                             {"sekunden", w.sekunden ? Wert(*w.sekunden) : Wert(nullptr)},
                             {"grund", w.grund},
                             {"mit_text", w.mit_text}});
    }
    return Wert{{"aufnahmen", liste}};
}

const char* art_wort(Nachgereicht::Art art) {
    switch (art) {
    case Nachgereicht::Art::text: return "text";
    case Nachgereicht::Art::liegt: return "liegt";
    case Nachgereicht::Art::entfernt: return "entfernt";
    case Nachgereicht::Art::besetzt: return "besetzt";
    case Nachgereicht::Art::weg: return "weg";
    }
    return "weg";
}

// As --nachreichen: the access must be there; the texts go into the history and to the page.
Wert erneut_senden(const std::vector<std::string>& namen) {
    Wert ergebnisse = Wert::array();
    const Wert k = konfig();
    const bool ohne_schluessel = openai_gewaehlt(k);
    if (konfig_text(k, "server").empty() || (konfig_text(k, "server_token").empty() && !ohne_schluessel))
        return Wert{{"ergebnisse", ergebnisse}, {"fehler", "Kein Zugang eingerichtet."}};
    for (const std::string& name : namen) {
        // Trimmed like every other send: a silent one is removed instead of billed.
        const Nachgereicht n =
            aufnahme_nachreichen(UNERLEDIGT() / name, k, [](const std::string&) { return true; }, zuschneiden);
        ergebnisse.push_back(Wert{{"name", name}, {"art", art_wort(n.art)}, {"text", n.text}, {"zeile", n.zeile}});
    }
    return Wert{{"ergebnisse", ergebnisse}};
}

Wert loeschen(const std::vector<std::string>& namen) {
    Wert geloescht = Wert::array(), besetzt = Wert::array();
    for (const std::string& name : namen) {
        try {
            if (wartende_loeschen(UNERLEDIGT() / name)) {
                geloescht.push_back(name);
                zeile("Wartende Aufnahme gelöscht: " + name);
            } else {
                besetzt.push_back(name);
            }
        } catch (const std::exception& e) {
            zeile(format("%s ließ sich nicht löschen (%s).", name.c_str(), e.what()));
            besetzt.push_back(name);
        }
    }
    return Wert{{"geloescht", geloescht}, {"besetzt", besetzt}};
}

std::size_t anzahl() {
    try {
        return offene_aufnahmen().size();
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

void dienstwege_anschliessen() {
    Dienstwege& w = dienstwege();
    w.wartende = wartende_liste;
    w.nachreichen = erneut_senden;
    w.loeschen = loeschen;
    w.anzahl = anzahl;
    // Picked in the tray, nothing else tells the user why nothing came.
    w.letzten_einfuegen = [] {
        if (const std::string grund = letzten_einfuegen(NACH_DEM_MENUE); !grund.empty())
            mitteilung_zeigen("Nichts einzufügen", grund);
    };
}

}  // namespace orvane
