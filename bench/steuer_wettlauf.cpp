// The control server under requests that race its time limit for the request head (whole, in
// parts, byte by byte, sent just before or after the limit), with another user's trickling flood
// beside them when run as root. Runs the real server in this process for the given time, so a
// crash ends the run; prints the figures each minute and at the end. Loopback only.
// Usage: bench_steuer_wettlauf [seconds=600] [threads=12] [head limit ms=40] [flood connections=200]
#include "fenster/steuerung.hpp"
#include "plattform/sockel.hpp"
#include "tests/hilfe/fremder_benutzer.hpp"
#include "tests/hilfe/steuerverbindung.hpp"
#include "tests/hilfe/umgebung.hpp"
#include "tests/hilfe/wettlauf.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

using namespace orvane;
using Uhr = std::chrono::steady_clock;

int main(int argc, char** argv) {
    const int sekunden = argc > 1 ? std::atoi(argv[1]) : 600;
    const int faeden = argc > 2 ? std::atoi(argv[2]) : 12;
    const auto grenze = std::chrono::milliseconds(argc > 3 ? std::atoi(argv[3]) : 40);
    const int flut = argc > 4 ? std::atoi(argv[4]) : 200;
    test::TempHeim heim;
    Steuergrenzen grenzen;
    grenzen.kopf_zeit = grenzen.fremd_kopf_zeit = grenze;
    Steuerdienst server([](int port) { return Steuerung(port, TOKEN()); }, grenzen);
    const int port = server.port();
    std::optional<test::Fremdprozess> fremd;
    if (test::kann_wechseln() && flut > 0)
        fremd.emplace([&](int ende) { test::fluten(ende, port, flut, test::Flutart::troepfeln); });
    std::printf("Server auf Port %d, Kopfgrenze %lld ms, %d Fäden, %d s, fremde Flut: %s\n", port,
                static_cast<long long>(grenze.count()), faeden, sekunden,
                fremd ? (std::to_string(flut) + " tröpfelnde Verbindungen von nobody").c_str() : "keine");
    std::fflush(stdout);
    test::Wettlaufzahlen z;
    const auto anfang = Uhr::now();
    const auto ende = anfang + std::chrono::seconds(sekunden);
    std::thread last([&] { test::wettlaufen(port, grenze, faeden, "/api/probediktat?t=" + TOKEN(), ende, z); });
    auto zeigen = [&](const char* was) {
        const double s = std::chrono::duration<double>(Uhr::now() - anfang).count();
        std::printf("%s %6.0f s: %ld Verbindungen (%.0f/s), %ld beantwortet, %ld von der Grenze geschlossen, %ld "
                    "abgewiesen, fremde offen: %zu\n",
                    was, s, z.verbindungen.load(), static_cast<double>(z.verbindungen.load()) / s, z.beantwortet.load(),
                    z.abgelaufen.load(), z.abgewiesen.load(),
                    fremde_verbindungen(static_cast<std::uint16_t>(port), ::geteuid()));
        std::fflush(stdout);
    };
    for (auto naechste = anfang + std::chrono::seconds(60); naechste < ende; naechste += std::chrono::seconds(60)) {
        std::this_thread::sleep_until(naechste);
        zeigen("nach");
    }
    last.join();
    fremd.reset();
    zeigen("Ende");
    const bool gesund = test::gesund_fragen(port).find("\"sprechwerk\"") != std::string::npos;
    std::printf("Server lebt und antwortet auf /gesund: %s\n", gesund ? "ja" : "nein");
    return gesund ? 0 : 1;
}
