#include "system/abbruch.hpp"

#include "basis/ausgabe.hpp"
#include "plattform/hinweis.hpp"
#include "plattform/systemeinstellungen.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace orvane {

void abbruch(const std::string& titel, const std::string& text, std::optional<Freigabe> freigabe) {
    if (::isatty(1)) beenden_mit(titel + "\n" + text);
    // A button that would open nothing is left out.
    const bool mit_link = freigabe.has_value() && !einstellungen_befehl(*freigabe).empty();
    try {
        std::vector<std::string> knoepfe = mit_link ? std::vector<std::string>{"Systemeinstellungen öffnen", "Abbrechen"}
                                                    : std::vector<std::string>{"OK"};
        const std::size_t antwort = hinweis_zeigen(titel, text, knoepfe);
        if (antwort == 0 && mit_link) einstellungen_oeffnen(*freigabe);
    } catch (const std::exception& e) {
        zeile(format("Hinweis ließ sich nicht anzeigen (%s): %s — %s", e.what(), titel.c_str(), text.c_str()));
    }
    std::fflush(stdout);
    std::exit(1);
}

}  // namespace orvane
