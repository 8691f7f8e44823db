// GET /api/stand of the control server over a ledger of 1,000,000 lines: latency under 50 parallel
// clients from this process against the server in a second process (the steuerprobe program), the
// server's memory and the quota requests that reach the service, and dictations (upload to the
// service and ledger line) while the load runs against the same without it. Prints figures, asserts
// nothing.
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "fenster/steuerung.hpp"
#include "ledger/verbrauch.hpp"
#include "service/dienst.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace orvane;
using Uhr = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr int ZEILEN = 1000000;
constexpr int PARALLEL = 50;
constexpr int ANFRAGEN = 10000;
constexpr int DIKTATE = 20;

void liste_schreiben() {
    std::ofstream aus(LOG(), std::ios::binary);
    const std::time_t jetzt = std::time(nullptr);
    char zeit[32];
    for (int i = 0; i < ZEILEN; ++i) {
        // One line a minute up to now: almost two years, this month and today included.
        const std::time_t t = jetzt - static_cast<std::time_t>(ZEILEN - i) * 60;
        std::tm tm{};
        localtime_r(&t, &tm);
        std::strftime(zeit, sizeof zeit, "%Y-%m-%dT%H:%M:%S", &tm);
        char zeile[128];
        const int n = std::snprintf(zeile, sizeof zeile, "%s\t%d\t%d\t%d\t%.6f\t%d\n", zeit, 5 + i % 90, i % 400,
                                    i % 120, 0.000123 + (i % 7) * 1e-5, 3 + i % 60);
        aus.write(zeile, n);
    }
}

// The server in its own process; its standard input stays open until the end.
struct Server {
    pid_t pid = -1;
    int eingabe = -1;
    int port = 0;
    std::string token;
};

Server starten() {
    int ein[2], aus[2];
    if (::pipe(ein) != 0 || ::pipe(aus) != 0) std::exit(1);
    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    posix_spawn_file_actions_adddup2(&aktionen, ein[0], 0);
    posix_spawn_file_actions_adddup2(&aktionen, aus[1], 1);
    posix_spawn_file_actions_addclose(&aktionen, ein[1]);
    posix_spawn_file_actions_addclose(&aktionen, aus[0]);
    char* argv[] = {const_cast<char*>(STEUERPROBE), nullptr};
    Server s;
    if (posix_spawn(&s.pid, STEUERPROBE, &aktionen, nullptr, argv, environ) != 0) std::exit(1);
    posix_spawn_file_actions_destroy(&aktionen);
    ::close(ein[0]);
    ::close(aus[1]);
    s.eingabe = ein[1];
    std::string zeile;
    char c;
    while (::read(aus[0], &c, 1) == 1 && c != '\n') zeile.push_back(c);
    ::close(aus[0]);
    const auto doppelpunkt = zeile.rfind(':');
    s.port = std::stoi(zeile.substr(doppelpunkt + 1));
    s.token = zeile.substr(zeile.find("?t=") + 3);
    return s;
}

long rss_kib(pid_t pid) {
    std::ifstream ein("/proc/" + std::to_string(pid) + "/status");
    std::string wort;
    while (ein >> wort)
        if (wort == "VmRSS:") {
            long kib = 0;
            ein >> kib;
            return kib;
        }
    return -1;
}

// One GET /api/stand; answers the body (empty on failure).
std::string abfragen(const Server& s) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in ort{};
    ort.sin_family = AF_INET;
    ort.sin_port = htons(static_cast<uint16_t>(s.port));
    ort.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string koerper;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ort), sizeof ort) == 0) {
        const std::string anfrage = "GET /api/stand?t=" + s.token + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                    std::to_string(s.port) + "\r\n\r\n";
        if (::send(fd, anfrage.data(), anfrage.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(anfrage.size())) {
            char puffer[16384];
            ssize_t r;
            std::string alles;
            while ((r = ::recv(fd, puffer, sizeof puffer, 0)) > 0 || (r < 0 && errno == EINTR))
                if (r > 0) alles.append(puffer, static_cast<std::size_t>(r));
            const auto trenner = alles.find("\r\n\r\n");
            if (alles.rfind("HTTP/1.0 200", 0) == 0 && trenner != std::string::npos) koerper = alles.substr(trenner + 4);
        }
    }
    ::close(fd);
    return koerper;
}

double anteil(std::vector<double> werte, double q) {
    if (werte.empty()) return 0.0;
    std::sort(werte.begin(), werte.end());
    return werte[std::min(werte.size() - 1, static_cast<std::size_t>(q * static_cast<double>(werte.size())))];
}

double ms_seit(Uhr::time_point t0) { return std::chrono::duration<double, std::milli>(Uhr::now() - t0).count(); }

// `anzahl` requests from PARALLEL threads; answers each request's latency in ms.
std::vector<double> last(const Server& s, int anzahl, std::atomic<int>& fehler) {
    std::vector<std::vector<double>> je(PARALLEL);
    std::vector<std::thread> faeden;
    for (int f = 0; f < PARALLEL; ++f)
        faeden.emplace_back([&, f] {
            for (int i = f; i < anzahl; i += PARALLEL) {
                const auto t0 = Uhr::now();
                if (abfragen(s).empty()) ++fehler;
                je[f].push_back(ms_seit(t0));
            }
        });
    for (auto& t : faeden) t.join();
    std::vector<double> alle;
    for (auto& v : je) alle.insert(alle.end(), v.begin(), v.end());
    return alle;
}

// CPU time (user and system) the process `pid` has used, in ms.
double prozess_cpu_ms(pid_t pid) {
    std::ifstream ein("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(ein)), std::istreambuf_iterator<char>());
    std::istringstream felder(text.substr(text.rfind(')') + 2));
    std::string feld;
    double ticks = 0;
    for (int i = 3; felder >> feld && i <= 15; ++i)
        if (i >= 14) ticks += std::stod(feld);  // utime, stime
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU time of this thread: the figure that other processes on a busy machine do not inflate.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

template <class F>
double cpu_median(F f) {
    std::vector<double> werte;
    for (int i = 0; i < 15; ++i) {
        const double t0 = cpu_ms();
        f();
        werte.push_back(cpu_ms() - t0);
    }
    return anteil(werte, 0.5);
}

// One dictation's own work outside the desktop: the recording posted to the service, its answer
// read, the ledger line appended. Answers the wall time in ms of each of `anzahl`, 0.2 s apart.
std::vector<double> diktate(const std::filesystem::path& aufnahme, const std::string& adresse, int anzahl) {
    std::vector<double> ms;
    for (int i = 0; i < anzahl; ++i) {
        const auto t0 = Uhr::now();
        const Diktat d = ueber_server(aufnahme, adresse, "geheim");
        notiere(d.sekunden, d.nutzung, 2);
        ms.push_back(ms_seit(t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return ms;
}

}  // namespace

int main() {
    test::TempHeim heim;
    test::Testdienst dienst(test::Testdienst::Art::http);
    dienst.sonst(test::antwort(R"({"text": "Hallo Welt.", "sekunden": 3, "minuten": 600})"));
    konfig_speichern(Wert{{"server", dienst.adresse()}, {"server_token", "geheim"}});
    const std::filesystem::path aufnahme = heim.pfad() / "sprechwerk-1.m4a";
    test::datei_schreiben(aufnahme, std::string(96 * 1024, 'a'));
    liste_schreiben();
    std::printf("ledger: %d lines, %ju bytes\n", ZEILEN, static_cast<std::uintmax_t>(std::filesystem::file_size(LOG())));

    double t0 = cpu_ms();
    monatsverbrauch();
    std::printf("first read of the whole ledger: %.1f ms CPU\n", cpu_ms() - t0);
    std::printf("CPU per part once read, median of 15: usage record %.3f ms, 30 days %.3f ms, settings %.3f ms, "
                "whole answer as JSON text %.3f ms\n",
                cpu_median([] { monatsverbrauch(); }), cpu_median([] { tagesminuten(30); }),
                cpu_median([] { konfig(); }), cpu_median([] {
                    Wert v = monatsverbrauch();
                    v["tage"] = tagesminuten(30);
                    json_antwort(Wert{{"verbrauch", v}, {"dienst", dienst_gemerkt()}, {"einstellungen", konfig()}});
                }));
    std::printf("one line appended, then the usage record: %.3f ms CPU\n", cpu_median([&] {
                    std::ofstream(LOG(), std::ios::binary | std::ios::app)
                        << "2026-01-01T10:00:00\t5\t0\t0\t0.000250\t1\n";
                    monatsverbrauch();
                }));

    const Server s = starten();
    std::printf("server RSS at start: %ld KiB\n", rss_kib(s.pid));
    std::vector<double> einzeln;
    for (int i = 0; i < 20; ++i) {
        const auto t = Uhr::now();
        abfragen(s);
        einzeln.push_back(ms_seit(t));
    }
    std::printf("one client: first request %.1f ms (reads the whole ledger), then p50 %.1f ms, p99 %.1f ms\n",
                einzeln.front(), anteil({einzeln.begin() + 1, einzeln.end()}, 0.5),
                anteil({einzeln.begin() + 1, einzeln.end()}, 0.99));
    std::fflush(stdout);

    // The dictations print their console line: not into the figures.
    const int stdout_alt = ::dup(1);
    const int nichts = ::open("/dev/null", O_WRONLY);
    ::dup2(nichts, 1);
    const std::vector<double> ruhig = diktate(aufnahme, dienst.adresse(), DIKTATE);

    std::atomic<int> fehler{0};
    const int runde = ANFRAGEN / 10;
    std::vector<double> alle;
    std::vector<std::string> runden;
    std::vector<double> unter_last;
    std::atomic<bool> last_laeuft{true};
    std::thread diktieren([&] {
        while (last_laeuft) {
            const auto r = diktate(aufnahme, dienst.adresse(), 1);
            unter_last.insert(unter_last.end(), r.begin(), r.end());
        }
    });
    const auto last_anfang = Uhr::now();
    const double server_cpu_anfang = prozess_cpu_ms(s.pid);
    for (int r = 1; r <= 10; ++r) {
        const auto t = Uhr::now();
        auto l = last(s, runde, fehler);
        const double sek = ms_seit(t) / 1000.0;
        alle.insert(alle.end(), l.begin(), l.end());
        char zeile[256];
        std::snprintf(zeile, sizeof zeile,
                      "after %5d requests: RSS %ld KiB; this round p50 %.1f ms, p99 %.1f ms, %.0f requests/s\n",
                      r * runde, rss_kib(s.pid), anteil(l, 0.5), anteil(l, 0.99), runde / sek);
        runden.push_back(zeile);
    }
    const double last_sek = ms_seit(last_anfang) / 1000.0;
    const double server_cpu = prozess_cpu_ms(s.pid) - server_cpu_anfang;
    last_laeuft = false;
    diktieren.join();
    std::fflush(stdout);
    ::dup2(stdout_alt, 1);
    ::close(nichts);
    ::close(stdout_alt);

    for (const auto& z : runden) std::fputs(z.c_str(), stdout);
    std::printf("%d parallel clients, %d requests in %.1f s: p50 %.1f ms, p99 %.1f ms, failed %d\n", PARALLEL,
                ANFRAGEN, last_sek, anteil(alle, 0.5), anteil(alle, 0.99), fehler.load());
    std::printf("server CPU during the load: %.0f ms in all, %.3f ms per request\n", server_cpu,
                server_cpu / ANFRAGEN);
    std::size_t kontingent = 0;
    for (const auto& a : dienst.anfragen()) kontingent += a.zeile.starts_with("GET /v1/kontingent") ? 1 : 0;
    std::printf("quota requests that reached the service in all (both processes): %zu (a status is kept for %lld s)\n",
                kontingent,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(DIENST_MERKZEIT).count()));
    std::printf("dictation (upload, answer, ledger line): without load p50 %.1f ms, max %.1f ms (%zu); "
                "under the load p50 %.1f ms, max %.1f ms (%zu)\n",
                anteil(ruhig, 0.5), anteil(ruhig, 1.0), ruhig.size(), anteil(unter_last, 0.5), anteil(unter_last, 1.0),
                unter_last.size());
    const Wert stand = json_lesen(abfragen(s));
    const long long erwartet = ZEILEN + 15 + static_cast<long long>(ruhig.size() + unter_last.size());
    std::printf("dictations counted by /api/stand at the end: %lld (ledger lines: %lld)\n",
                stand["verbrauch"]["gesamt"]["sprechwerke"].get<long long>(), erwartet);
    ::close(s.eingabe);
    int status = 0;
    ::waitpid(s.pid, &status, 0);
    return 0;
}
