#include "fenster/holen.hpp"

#include "basis/json_text.hpp"
#include "service/leitung.hpp"
#include "system/seite.hpp"

#include <chrono>
#include <optional>

namespace orvane {
namespace {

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

}  // namespace orvane
