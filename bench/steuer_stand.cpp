// GET /api/stand of the control server over a ledger of 100,000 lines: latency under 50 parallel
// clients from this process against the server in a second process (the steuerprobe program),
// and the server's memory while 10,000 requests go through. Prints figures, asserts nothing.
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "fenster/steuerung.hpp"
#include "ledger/verbrauch.hpp"
#include "service/dienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <arpa/inet.h>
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
#include <string>
#include <thread>
#include <vector>

using namespace orvane;
using Uhr = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr int ZEILEN = 100000;
constexpr int PARALLEL = 50;
constexpr int ANFRAGEN = 10000;

void liste_schreiben() {
    std::ofstream aus(LOG(), std::ios::binary);
    const std::time_t jetzt = std::time(nullptr);
    char zeit[32];
    for (int i = 0; i < ZEILEN; ++i) {
        // One line every 10 minutes up to now: almost two years, this month and today included.
        const std::time_t t = jetzt - static_cast<std::time_t>(ZEILEN - i) * 600;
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

// One GET /api/stand; answers the body's length (0 on failure).
std::size_t abfragen(const Server& s) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in ort{};
    ort.sin_family = AF_INET;
    ort.sin_port = htons(static_cast<uint16_t>(s.port));
    ort.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t n = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ort), sizeof ort) == 0) {
        const std::string anfrage = "GET /api/stand?t=" + s.token + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                    std::to_string(s.port) + "\r\n\r\n";
        if (::send(fd, anfrage.data(), anfrage.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(anfrage.size())) {
            char puffer[16384];
            ssize_t r;
            std::string alles;
            while ((r = ::recv(fd, puffer, sizeof puffer, 0)) > 0 || (r < 0 && errno == EINTR))
                if (r > 0) alles.append(puffer, static_cast<std::size_t>(r));
            if (alles.rfind("HTTP/1.0 200", 0) == 0) n = alles.size();
        }
    }
    ::close(fd);
    return n;
}

double anteil(std::vector<double> werte, double q) {
    std::sort(werte.begin(), werte.end());
    return werte[std::min(werte.size() - 1, static_cast<std::size_t>(q * static_cast<double>(werte.size())))];
}

// `anzahl` requests from PARALLEL threads; answers each request's latency in ms.
std::vector<double> last(const Server& s, int anzahl, std::atomic<int>& fehler) {
    std::vector<std::vector<double>> je(PARALLEL);
    std::vector<std::thread> faeden;
    for (int f = 0; f < PARALLEL; ++f)
        faeden.emplace_back([&, f] {
            for (int i = f; i < anzahl; i += PARALLEL) {
                const auto t0 = Uhr::now();
                if (abfragen(s) == 0) ++fehler;
                je[f].push_back(std::chrono::duration<double, std::milli>(Uhr::now() - t0).count());
            }
        });
    for (auto& t : faeden) t.join();
    std::vector<double> alle;
    for (auto& v : je) alle.insert(alle.end(), v.begin(), v.end());
    return alle;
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

}  // namespace

int main() {
    test::TempHeim heim;
    liste_schreiben();
    std::printf("ledger: %d lines, %ju bytes\n", ZEILEN, static_cast<std::uintmax_t>(std::filesystem::file_size(LOG())));
    std::printf("CPU per part, median of 15: usage record %.2f ms, 30 days %.2f ms, service status %.2f ms, "
                "settings %.2f ms, whole answer as JSON text %.2f ms\n",
                cpu_median([] { monatsverbrauch(); }), cpu_median([] { tagesminuten(30); }),
                cpu_median([] { _dienst(); }), cpu_median([] { konfig(); }), cpu_median([] {
                    Wert v = monatsverbrauch();
                    v["tage"] = tagesminuten(30);
                    json_antwort(Wert{{"verbrauch", v}, {"dienst", _dienst()}, {"einstellungen", konfig()}});
                }));
    const Server s = starten();
    std::printf("server RSS at start: %ld KiB\n", rss_kib(s.pid));

    std::vector<double> einzeln;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Uhr::now();
        abfragen(s);
        einzeln.push_back(std::chrono::duration<double, std::milli>(Uhr::now() - t0).count());
    }
    std::printf("one client: p50 %.1f ms, p99 %.1f ms (20 requests)\n", anteil(einzeln, 0.5), anteil(einzeln, 0.99));

    std::atomic<int> fehler{0};
    const int runde = ANFRAGEN / 10;
    std::vector<double> alle;
    for (int r = 1; r <= 10; ++r) {
        const auto t0 = Uhr::now();
        auto l = last(s, runde, fehler);
        const double sek = std::chrono::duration<double>(Uhr::now() - t0).count();
        alle.insert(alle.end(), l.begin(), l.end());
        std::printf("after %5d requests: RSS %ld KiB; this round p50 %.1f ms, p99 %.1f ms, %.0f requests/s\n",
                    r * runde, rss_kib(s.pid), anteil(l, 0.5), anteil(l, 0.99), runde / sek);
    }
    std::printf("%d parallel clients, %d requests: p50 %.1f ms, p99 %.1f ms, failed %d\n", PARALLEL, ANFRAGEN,
                anteil(alle, 0.5), anteil(alle, 0.99), fehler.load());
    ::close(s.eingabe);
    int status = 0;
    ::waitpid(s.pid, &status, 0);
    return 0;
}
