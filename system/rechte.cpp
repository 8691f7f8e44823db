#include "system/rechte.hpp"

#include "basis/ausgabe.hpp"
#include "plattform/anschluss.hpp"
#include "plattform/hinweis.hpp"
#include "plattform/rechte.hpp"
#include "plattform/sitzung.hpp"
#include "plattform/systemeinstellungen.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unistd.h>

namespace orvane {
namespace {

const char* const TITEL = "Orvane fehlt noch Zugriff";

std::vector<Recht> fehlende(const Rechtestand& stand) {
    std::vector<Recht> fehlt;
    for (size_t i = 0; i < RECHTE.size(); ++i)
        if (!stand[i]) fehlt.push_back(RECHTE[i]);
    return fehlt;
}

bool alles_da(const Rechtestand& stand) {
    for (bool b : stand)
        if (!b) return false;
    return true;
}

std::string punkte_aus(const std::vector<Recht>& fehlt) {
    std::string punkte;
    for (const auto& r : fehlt) {
        if (!punkte.empty()) punkte += "\n";
        punkte += format("• %s — %s", r.name, r.zweck);
    }
    return punkte;
}

[[noreturn]] void aufhoeren() {
    std::fflush(stdout);
    std::exit(1);
}

}  // namespace

Rechtestand rechte_stand() { return {recht_eingabe(), recht_tasten(), recht_mikrofon()}; }

std::vector<Rechtsform> rechte_formen() {
    const Rechtestand stand = rechte_stand();
    std::vector<std::string> wege = rechte_wege();
    wege.resize(RECHTE.size());
    std::vector<Rechtsform> formen;
    for (size_t i = 0; i < RECHTE.size(); ++i) formen.push_back({stand[i], wege[i]});
    return formen;
}

std::string rechte_text(const std::vector<Recht>& fehlt, bool wayland) {
    const std::string anfang =
        fehlt.size() == 1 ? "Orvane fehlt noch ein Zugriff" : format("Orvane fehlen noch %zu Zugriffe", fehlt.size());
    const std::string punkte = punkte_aus(fehlt);
    bool eingabe = false;
    for (const auto& r : fehlt)
        if (r.freigabe == Freigabe::eingabe) eingabe = true;
    const std::string schluss = eingabe
                                    ? "Orvane danach neu starten — die Tastatur wird beim Start geöffnet."
                                    : "Danach unten auf „Erneut prüfen\".";
    // Linux asks nobody: the session offers these ways or it does not.
    const std::string wege =
        wayland ? "Linux fragt dafür nicht nach, die Wayland-Sitzung bietet es oder nicht: Lesezugriff auf /dev/input "
                  "für die Tastatur (Gruppe „input\": sudo usermod -aG input $USER, dann neu anmelden), wtype mit "
                  "virtueller Tastatur für den Tastendruck und ein Tonserver mit Eingang."
                : "Linux fragt dafür nicht nach, die X11-Sitzung bietet es oder nicht: XInput 2 für die Tastatur, "
                  "XTest für den Tastendruck und ein Tonserver mit Eingang.";
    return anfang + ". " + wege + "\n\n" + punkte + "\n\n" + schluss;
}

Rechtewege& _rechtewege() {
    static Rechtewege wege{rechte_stand, [] { return ::isatty(1) == 1; }, hinweis_zeigen, einstellungen_oeffnen,
                           rechte_entbehrlich, [](Freigabe f) { return !einstellungen_befehl(f).empty(); }};
    return wege;
}

void rechte_sichern() {
    Rechtewege& wege = _rechtewege();
    const Rechtestand stand = wege.stand();
    if (alles_da(stand)) return;
    if (wege.entbehrlich && wege.entbehrlich()) {
        zeile(std::string(TITEL) + ", startet aber trotzdem (Auslösen über Fernbefehle):\n" +
              punkte_aus(fehlende(stand)));
        return;
    }
    // Linux has no prompts to request these: the session grants them or it does not.
    if (wege.terminal()) beenden_mit(std::string(TITEL) + "\n" + rechte_text(fehlende(stand), wayland_sitzung()));
    for (;;) {
        const std::vector<Recht> fehlt = fehlende(wege.stand());
        if (fehlt.empty()) return;
        const std::string text = rechte_text(fehlt, wayland_sitzung());
        // Only ways the desktop really has get a button: one that opens nothing would just come back.
        std::vector<Freigabe> seiten;
        std::vector<std::string> knoepfe;
        for (const auto& r : fehlt)
            if (wege.seite(r.freigabe)) {
                seiten.push_back(r.freigabe);
                knoepfe.push_back(format("%s öffnen", r.name));
            }
        knoepfe.emplace_back("Erneut prüfen");
        knoepfe.emplace_back("Beenden");
        std::size_t wahl = 0;
        try {
            wahl = wege.hinweis(TITEL, text, knoepfe);
        } catch (const std::exception& e) {
            zeile(format("Hinweis ließ sich nicht anzeigen (%s): %s — %s", e.what(), TITEL, text.c_str()));
            aufhoeren();
        }
        const std::size_t n = seiten.size();
        if (wahl == n + 1) aufhoeren();
        if (wahl < n) {
            try {
                wege.oeffnen(seiten[wahl]);
            } catch (const std::exception&) {
                // A missing settings tool changes nothing: the loop shows the alert again.
            }
        }
    }
}

}  // namespace orvane
