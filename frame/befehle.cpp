#include "frame/befehle.hpp"

#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "basis/protokoll.hpp"
#include "dictation/fernbefehl.hpp"
#include "dictation/lauschen.hpp"
#include "dictation/pegel.hpp"
#include "dictation/stille.hpp"
#include "fenster/holen.hpp"
#include "fenster/oberflaeche.hpp"
#include "frame/hilfe.hpp"
#include "frame/start.hpp"
#include "ledger/verbrauch.hpp"
#include "pending/unerledigt.hpp"
#include "plattform/fenster.hpp"
#include "plattform/hinweis.hpp"
#include "plattform/prozess.hpp"
#include "selfcheck/selbsttest.hpp"
#include "service/openai.hpp"
#include "system/abbruch.hpp"
#include "system/app.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace orvane {

const std::vector<Befehl>& BEFEHLE() {
    static const std::vector<Befehl> tabelle = {
        {"--selftest", selbsttest},
        {"--kosten", bilanz},
        {"--pegel", kalibrieren},
        {"--pegeltest", pegeltest},
        {"--oberflaeche", oberflaeche_oeffnen},
        {"--nachreichen", nachreichen_gekuerzt},
        {"--app", app_befehl},
        // The settings window's own process, started by the running instance.
        {FENSTER_OPTION, fenster_zeigen},
        // Beyond the modes: the usual answers of a command-line program, after every mode's row.
        {"--help", hilfe},
        {"-h", hilfe},
        {"--version", version},
        // Remote commands for the running instance, for the desktop's own key bindings.
        {"--taste-unten", fern_taste_unten},
        {"--taste-oben", fern_taste_oben},
        {"--taste-umschalten", fern_taste_umschalten},
        {"--abbrechen", fern_abbrechen},
        {"--pause", fern_pause},
        {"--letzten-einfuegen", fern_letzten_einfuegen},
    };
    return tabelle;
}

std::optional<std::string> fremdes_argument(const std::vector<std::string>& argumente) {
    for (const auto& a : argumente)
        if (std::none_of(BEFEHLE().begin(), BEFEHLE().end(), [&](const Befehl& b) { return b.option == a; })) return a;
    return std::nullopt;
}

std::optional<int> aufruf_abweisen(const std::vector<std::string>& argumente) {
    const auto fremd = fremdes_argument(argumente);
    if (!fremd) return std::nullopt;
    // Whatever was typed goes to the terminal as text, never as a control sequence.
    std::string gezeigt = *fremd;
    std::replace_if(gezeigt.begin(), gezeigt.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
    const std::string grund = fremd->starts_with("-") ? "unbekannte Option" : "überzähliges Argument";
    std::fflush(stdout);
    std::fprintf(stderr, "sprechwerk: %s „%s\"\n%s — alle Optionen: sprechwerk --help\n", grund.c_str(),
                 gezeigt.c_str(), aufruf_zeile().c_str());
    std::fflush(stderr);
    return 2;
}

std::function<void()> befehl_waehlen(const std::vector<std::string>& argumente) {
    for (const auto& b : BEFEHLE())
        if (std::find(argumente.begin(), argumente.end(), b.option) != argumente.end()) return b.einstieg;
    return standardmodus;
}

void oberflaeche_oeffnen() {
    auto adresse = marke_lesen();
    if (!adresse) beenden_mit("Läuft Sprechwerk gerade? Die Adresse wird erst beim Start hinterlegt.");
    const Geholt geholt = einstellungen_holen(*adresse);
    // Nothing opened: the marker named no instance of this data folder, or it did not answer.
    if (!geholt.erreicht) beenden_mit(geholt_zeile(geholt));
    zeile(geholt_zeile(geholt));
}

void fenster_zeigen() {
    bool gezeigt = false;
    try {
        gezeigt = einstellungsfenster_laufen();
    } catch (const std::runtime_error& e) {
        beenden_mit(e.what());
    }
    // The running program prints why; this process only ends with the status.
    if (!gezeigt) {
        std::fflush(stdout);
        std::exit(1);
    }
}

void standardmodus() {
    Wert k = konfig();
    // A local OpenAI-compatible server needs no key: there the address alone is the access.
    const bool ohne_schluessel = openai_gewaehlt(k);
    if (!wahrheit(k["server"]) || (!ohne_schluessel && !wahrheit(k["server_token"]))) {
        // Without a terminal the notice would point at settings that nothing shows: where a display
        // is there, the settings come up instead, and dictation starts once the access is saved.
        if (!::isatty(1) && oberflaeche_bereit() && ersteinrichtung()) return;
        abbruch("Orvane ist noch nicht eingerichtet",
                "Es fehlt der Zugang zum Dienst. Trage Adresse und Zugangsschlüssel in die Einstellungen ein — den "
                "Schlüssel bekommst du von Kestrune.");
    }
    lauschen();
}

int programm(const std::vector<std::string>& argumente) {
    if (const auto status = aufruf_abweisen(argumente)) return *status;
    const auto einstieg = befehl_waehlen(argumente);
    const auto* f = einstieg.target<void (*)()>();
    prozess_vorbereiten(!f || *f != &standardmodus);
    einstieg();
    std::fflush(stdout);
    return 0;
}

}  // namespace orvane
