#include "system/seite.hpp"

#include "basis/datei.hpp"
#include "basis/daten.hpp"
#include "basis/json_text.hpp"
#include "plattform/prozess.hpp"
#include "service/leitung.hpp"

#include <chrono>
#include <stdexcept>

namespace orvane {
namespace fs = std::filesystem;

namespace {

std::string html_text(const std::string& s) {
    std::string aus;
    for (const char c : s) {
        switch (c) {
            case '&': aus += "&amp;"; break;
            case '<': aus += "&lt;"; break;
            case '>': aus += "&gt;"; break;
            case '"': aus += "&quot;"; break;
            case '\'': aus += "&#39;"; break;
            default: aus += c;
        }
    }
    return aus;
}

// The forwarding file: in the private runtime folder, else in the data folder.
fs::path weiterleitung_pfad() {
    try {
        return privater_laufzeitordner() / "orvane-seite.html";
    } catch (const std::runtime_error&) {
        return DATEN() / "seite.html";
    }
}

// The instance waits up to 15 s for its window's process; this side a little longer.
constexpr auto HOLEN_ZEIT = std::chrono::seconds(20);

// Nothing when the window stands in front; else why not.
std::optional<std::string> fenster_bitten(const std::string& adresse) {
    const size_t frage = adresse.find("/?");
    if (frage == std::string::npos) return "Die hinterlegte Adresse ist unvollständig.";
    try {
        auto v = leitung_oeffnen(adresse.substr(0, frage), HOLEN_ZEIT, std::chrono::steady_clock::now() + HOLEN_ZEIT);
        v->senden("POST", "/api/fenster" + adresse.substr(frage + 1), "{}", {{"Content-Type", "application/json"}});
        const Antwort a = v->lesen();
        v->schliessen();
        // An earlier version has no such route: its page still opens in the browser.
        if (a.status == 404) return "Das laufende Orvane kennt das Holen des Fensters noch nicht.";
        if (a.status != 200) return "Das laufende Orvane antwortete mit Status " + std::to_string(a.status) + ".";
        const Wert w = json_lesen(a.koerper);
        if (w.is_object() && w.value("fenster", false) == true) return std::nullopt;
        const auto grund = w.is_object() ? w.find("grund") : w.end();
        return grund != w.end() && grund->is_string() ? grund->get<std::string>() : "Das laufende Orvane nannte keinen Grund.";
    } catch (const std::exception&) {
        return "Orvane antwortet nicht unter der hinterlegten Adresse.";
    }
}

}  // namespace

Geholt einstellungen_holen(const std::string& adresse) {
    if (const auto grund = fenster_bitten(adresse)) {
        seite_oeffnen(adresse);
        return {false, *grund};
    }
    return {true, ""};
}

std::string geholt_zeile(const Geholt& g) {
    if (g.fenster) return "Fenster geholt.";
    std::string grund = g.grund;
    while (!grund.empty() && grund.back() == '.') grund.pop_back();
    return "Einstellungen im Browser geöffnet (kein Fenster: " + grund + ").";
}

void seite_oeffnen(const std::string& adresse) {
    const std::string ziel = html_text(adresse);
    try {
        const fs::path pfad = weiterleitung_pfad();
        privat_schreiben(pfad, "<!doctype html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
                               "<meta http-equiv=\"refresh\" content=\"0;url=" + ziel +
                                   "\">\n<title>Orvane</title>\n<a href=\"" + ziel + "\">Orvane öffnen</a>\n");
        prozess_warten({"xdg-open", "file://" + pfad.string()});
    } catch (const std::exception&) {
        // the opening tool's result is not looked at, a missing tool included
    }
}

}  // namespace orvane
