#pragma once
// Clients that race the control server's time limit for the request head: each sends its request
// (whole, in two parts, or byte by byte) just before or just after the limit runs out, so that the
// server's expiry and its reading meet on the same connection again and again. Loopback only,
// bounded by the caller's end time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

struct Wettlaufzahlen {
    std::atomic<long> verbindungen{0};
    std::atomic<long> beantwortet{0};  // an answer came
    std::atomic<long> abgelaufen{0};   // closed without an answer: the limit ran out first
    std::atomic<long> abgewiesen{0};   // no connection
};

namespace wettlauf_intern {

inline void senden(int s, const std::string& text) {
    std::size_t weg = 0;
    while (weg < text.size()) {
        const ssize_t n = ::send(s, text.data() + weg, text.size() - weg, MSG_NOSIGNAL);
        if (n <= 0) return;
        weg += static_cast<std::size_t>(n);
    }
}

// One connection: its request sent around `grenze`, then read until the server closes.
inline void einmal(int port, const std::string& anfrage, std::chrono::milliseconds grenze, std::mt19937& zufall,
                   Wettlaufzahlen& z) {
    using namespace std::chrono;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval warten{2, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &warten, sizeof warten);
    sockaddr_in ort{};
    ort.sin_family = AF_INET;
    ort.sin_port = htons(static_cast<std::uint16_t>(port));
    ort.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&ort), sizeof ort) != 0) {
        ::close(s);
        ++z.abgewiesen;
        std::this_thread::sleep_for(milliseconds(5));
        return;
    }
    ++z.verbindungen;
    // Within a fifth of the limit before or after it.
    const auto spanne = std::max<long>(1, static_cast<long>(grenze.count()) / 5);
    std::uniform_int_distribution<long> um(-spanne * 1000, spanne * 1000);
    const auto wann = microseconds(grenze.count() * 1000 + um(zufall));
    switch (zufall() % 3) {
        case 0:  // whole, at the limit
            std::this_thread::sleep_for(wann);
            senden(s, anfrage);
            break;
        case 1:  // the first half at once, the rest at the limit
            senden(s, anfrage.substr(0, anfrage.size() / 2));
            std::this_thread::sleep_for(wann);
            senden(s, anfrage.substr(anfrage.size() / 2));
            break;
        default: {  // byte by byte, spread over the limit
            const auto schritt = wann / static_cast<long>(anfrage.size());
            for (char c : anfrage) {
                senden(s, std::string(1, c));
                std::this_thread::sleep_for(schritt);
            }
        }
    }
    char puffer[4096];
    long gelesen = 0;
    for (;;) {
        const ssize_t n = ::recv(s, puffer, sizeof puffer, 0);
        if (n <= 0) break;
        gelesen += n;
    }
    ::close(s);
    ++(gelesen > 0 ? z.beantwortet : z.abgelaufen);
}

}  // namespace wettlauf_intern

// `faeden` clients against 127.0.0.1:`port` until `bis`, alternating between the health request
// and `mit_token` (a request that carries the access token).
inline void wettlaufen(int port, std::chrono::milliseconds grenze, int faeden, const std::string& mit_token,
                       std::chrono::steady_clock::time_point bis, Wettlaufzahlen& z) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string anfragen[] = {"GET /gesund HTTP/1.1\r\n" + host + "\r\n",
                                    "GET " + mit_token + " HTTP/1.1\r\n" + host + "\r\n"};
    std::vector<std::thread> alle;
    for (int i = 0; i < faeden; ++i)
        alle.emplace_back([&, i] {
            std::mt19937 zufall(static_cast<unsigned>(i) * 7919u + 17u);
            for (long n = 0; std::chrono::steady_clock::now() < bis; ++n)
                wettlauf_intern::einmal(port, anfragen[n % 2], grenze, zufall, z);
        });
    for (auto& t : alle) t.join();
}

}  // namespace orvane::test
