#include "dictation/wiederholen.hpp"

#include "basis/ausgabe.hpp"
#include "basis/konfig.hpp"
#include "delivery/einfuegen.hpp"
#include "dictation/nebenher.hpp"
#include "ledger/verlauf.hpp"

#include <thread>

namespace orvane {

std::string letzten_einfuegen(std::chrono::milliseconds warten) {
    const Wert verlauf = verlauf_lesen();
    const Wert& eintraege = verlauf["eintraege"];
    std::string text;
    if (eintraege.is_array() && !eintraege.empty() && eintraege[0]["text"].is_string())
        text = eintraege[0]["text"].get<std::string>();
    if (text.empty()) {
        const std::string grund = konfig_wahr(konfig(), "verlauf")
                                      ? "Der Verlauf ist leer: kein Text zum Einfügen."
                                      : "Der Verlauf ist ausgeschaltet (Einstellung „Verlauf führen“): kein Text zum "
                                        "Einfügen.";
        zeile("Letzten Text einfügen: " + grund);
        return grund;
    }
    nebenher([text, warten] {
        std::this_thread::sleep_for(warten);
        try {
            const bool eingefuegt = einfuegen(text);
            zeile(eingefuegt ? "Letzter Text eingefügt." : "Letzter Text liegt in der Zwischenablage (kein Eingabefeld).");
        } catch (const std::exception& e) {
            zeile(std::string("Letzter Text nicht eingefügt: ") + e.what());
        }
    });
    return "";
}

}  // namespace orvane
