// The client's own cost of sending a dictation: from calling ueber_server with a 60 s recording
// to the last request byte read by the loopback HTTPS service, with and without a parked
// connection, for the Orvane form and the OpenAI-compatible form. Prints figures, asserts nothing.
#include "basis/konfig.hpp"
#include "service/dienst.hpp"
#include "service/leitung.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

using namespace orvane;
namespace fs = std::filesystem;

namespace {

fs::path sechzig_sekunden(const fs::path& ordner) {
    const fs::path wav = test::sprache_wav("Dies ist eine lange Aufnahme für die Messung des Aufwands beim Senden.", ordner);
    const fs::path m4a = ordner / "sechzig.m4a";
    auto l = test::ausfuehren({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-stream_loop", "-1", "-i", wav.string(),
                               "-t", "60", "-ac", "1", "-ar", "16000", "-c:a", "aac", m4a.string()});
    if (l.status != 0) throw std::runtime_error("ffmpeg: " + l.fehler);
    return m4a;
}

// CPU time of this thread, which other processes on a busy machine do not inflate.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void zeigen(const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s n=%zu  min %.3f ms  median %.3f ms  p90 %.3f ms  max %.3f ms\n", name, ms.size(), ms.front(),
                ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
}

}  // namespace

int main() {
    test::TempHeim heim;
    leitung_vertrauen_ersetzen(test::Testdienst::ca_datei());
    test::Testdienst dienst;
    konfig_aendern("server", dienst.adresse());
    konfig_aendern("fachwoerter", Wert::array({"Redoded Digital", "Füllwörter"}));
    const fs::path aufnahme = sechzig_sekunden(heim.pfad());
    std::printf("recording: 60 s AAC, %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(aufnahme)));
    constexpr int N = 40;
    for (bool gewaermt : {true, false}) {
        std::vector<double> ms, cpu;
        for (int i = 0; i < N + 3; ++i) {
            if (gewaermt) leitung::bauen();
            const auto start = std::chrono::steady_clock::now();
            const double cpu_start = cpu_ms();
            ueber_server(aufnahme, dienst.adresse(), "t", true, "", "de");
            const double cpu_ende = cpu_ms();
            const auto ende = dienst.letzte().ende;
            if (i < 3) continue;
            ms.push_back(std::chrono::duration<double, std::milli>(ende - start).count());
            cpu.push_back(cpu_ende - cpu_start);
        }
        zeigen(gewaermt ? "parked, to last byte (wall)" : "fresh, to last byte (wall)", ms);
        zeigen(gewaermt ? "parked, client CPU" : "fresh, client CPU", cpu);
    }
    // The floor: the same bytes over an open connection, without reading the file or the settings.
    const std::string bytes = test::datei_lesen(aufnahme);
    std::vector<double> ms;
    for (int i = 0; i < N + 3; ++i) {
        auto v = leitung_oeffnen(dienst.adresse(), leitung_zeitlimit());
        const auto start = std::chrono::steady_clock::now();
        v->senden("POST", "/v1/sprechwerk", bytes, {{"Content-Type", "audio/mp4"}});
        v->lesen();
        v->schliessen();
        if (i >= 3) ms.push_back(std::chrono::duration<double, std::milli>(dienst.letzte().ende - start).count());
    }
    zeigen("transport alone (wall)", ms);
    // The OpenAI-compatible form: the same recording as a multipart body, parked connection.
    konfig_aendern("schnittstelle", "openai");
    std::vector<double> openai_ms, openai_cpu;
    for (int i = 0; i < N + 3; ++i) {
        leitung::bauen();
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = cpu_ms();
        ueber_server(aufnahme, dienst.adresse(), "t", true, "", "de");
        const double cpu_ende = cpu_ms();
        const auto ende = dienst.letzte().ende;
        if (i < 3) continue;
        openai_ms.push_back(std::chrono::duration<double, std::milli>(ende - start).count());
        openai_cpu.push_back(cpu_ende - cpu_start);
    }
    zeigen("openai, parked, to last byte (wall)", openai_ms);
    zeigen("openai, parked, client CPU", openai_cpu);
    konfig_aendern("schnittstelle", "orvane");
    // Bias words from a long list (settings read included): all distinct, and 50 words repeated.
    for (bool verschieden : {true, false}) {
        Wert viele = Wert::array();
        for (int i = 0; i < 60000; ++i) viele.push_back("w" + std::to_string(verschieden ? i : i % 50));
        konfig_aendern("fachwoerter", viele);
        std::vector<double> bias;
        for (int i = 0; i < 10; ++i) {
            const auto start = std::chrono::steady_clock::now();
            _bias_woerter();
            bias.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        zeigen(verschieden ? "bias words, 60000 distinct" : "bias words, 60000 of 50", bias);
    }
    leitung_vertrauen_ersetzen({});
}
