#include "delivery/einfuegen.hpp"

#include "frame/ausgabe.hpp"
#include "frame/konfig.hpp"
#include "plattform/tastendruck.hpp"
#include "plattform/zwischenablage.hpp"

#include <algorithm>
#include <exception>
#include <thread>

namespace orvane {
namespace {

struct Pruefung {
    bool aktiv = true;
    bool terminal = false;
};

Pruefung _fokus_pruefen() {
    try {
        std::unique_ptr<Fokuselement> element = _einfuegewege().fokus();
        if (!element) return {};
        if (element->wert_einstellbar() == true) return {true, element->terminal()};
        const std::optional<std::string> rolle = element->rolle();
        if (!rolle) return {};
        if (std::find(SCHREIBFELDER.begin(), SCHREIBFELDER.end(), *rolle) != SCHREIBFELDER.end())
            return {true, element->terminal()};
        zeile(format("Kein Eingabefeld im Fokus (%s), Text bleibt in der Zwischenablage.", rolle->c_str()));
        return {false, false};
    } catch (const std::exception& e) {
        zeile(format("Fokus ließ sich nicht prüfen (%s), füge ein wie bisher.", e.what()));
        return {};
    }
}

void _zurueck(std::string diktat, std::string frueher, std::chrono::milliseconds nach) {
    std::thread([diktat = std::move(diktat), frueher = std::move(frueher), nach] {
        std::this_thread::sleep_for(nach);
        try {
            // A copy the user made meanwhile stays: only our own text is replaced.
            _einfuegewege().tauschen(diktat, frueher);
        } catch (const std::exception& e) {
            zeile(format("Zwischenablage ließ sich nicht zurücklegen (%s).", e.what()));
        }
    }).detach();
}

}  // namespace

Einfuegewege& _einfuegewege() {
    static Einfuegewege wege{zwischenablage_lesen, zwischenablage_leeren, zwischenablage_setzen,
                             zwischenablage_tauschen, fokus_element, einfuege_tastendruck};
    return wege;
}

bool eingabefeld_aktiv() { return _fokus_pruefen().aktiv; }

bool einfuegen(const std::string& text) {
    Einfuegewege& wege = _einfuegewege();
    const std::optional<std::string> frueher = wege.lesen();
    wege.leeren();
    wege.setzen(text);
    const Pruefung fokus = _fokus_pruefen();
    if (!fokus.aktiv) return false;
    wege.tastendruck(fokus.terminal);
    if (konfig_wahr(konfig(), "zwischenablage_behalten")) return true;
    if (!frueher) return true;
    _zurueck(text, *frueher, wege.zurueck_nach);
    return true;
}

}  // namespace orvane
