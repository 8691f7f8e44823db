// From the key's release to the last request byte at the loopback HTTPS service, for a 10 s
// recording with a pre-warmed connection: the processing worker as the dictation control starts
// it (re-measure, settings read, request), without the encoder's flush. Prints figures, asserts
// nothing.
#include "basis/konfig.hpp"
#include "delivery/einfuegen.hpp"
#include "dictation/sprechwerk.hpp"
#include "dictation/verarbeiten.hpp"
#include "plattform/anschluss.hpp"
#include "plattform/pillenfenster.hpp"
#include "service/leitung.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

using namespace orvane;
namespace fs = std::filesystem;

int main() {
    orvane::plattform_anschliessen();
    test::TempHeim heim;
    leitung_vertrauen_ersetzen(test::Testdienst::ca_datei());
    test::Testdienst dienst;
    konfig_speichern(Wert{{"server", dienst.adresse()}, {"server_token", "t"}, {"toene", false}});
    auto& wege = _einfuegewege();
    wege.fokus = [] { return std::unique_ptr<Fokuselement>(); };
    wege.lesen = [] { return std::optional<std::string>(""); };
    wege.leeren = [] {};
    wege.setzen = [](const std::string&) {};
    wege.tastendruck = [](bool) { return [] {}; };
    const fs::path wav = test::sprache_wav("Eine Aufnahme von zehn Sekunden für die Messung.", heim.pfad());
    const fs::path vorlage = heim.pfad() / "zehn.m4a";
    test::ausfuehren({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-stream_loop", "-1", "-i", wav.string(), "-t",
                      "10", "-ac", "1", "-ar", "16000", "-c:a", "aac", vorlage.string()});
    Sprechwerk werk(std::make_unique<PillenfensterOhneAnzeige>());
    const std::vector<double> proben(300, -30.0);
    std::vector<double> ms;
    std::FILE* still = std::freopen("/dev/null", "w", stdout);  // the ledger's console lines
    for (int i = 0; i < 33; ++i) {
        const fs::path p = heim.pfad() / ("sprechwerk-" + std::to_string(i) + ".m4a");
        fs::copy_file(vorlage, p);
        leitung::bauen();
        const size_t vorher = dienst.anfragen().size();
        const auto losgelassen = std::chrono::steady_clock::now();
        std::thread werker([&] { _verarbeiten(werk, p, werk.lauf, proben, losgelassen); });
        werker.join();
        auto a = dienst.anfragen();
        if (a.size() > vorher && i >= 3)
            ms.push_back(std::chrono::duration<double, std::milli>(a.back().ende - losgelassen).count());
    }
    if (still) std::fclose(still);
    std::sort(ms.begin(), ms.end());
    std::fprintf(stderr, "release to last request byte, 10 s recording, pre-warmed: n=%zu  min %.2f ms  median %.2f ms  p90 %.2f ms\n",
                 ms.size(), ms.front(), ms[ms.size() / 2], ms[ms.size() * 9 / 10]);
}
