#pragma once
// Plain TCP connections to a control server on 127.0.0.1, for tests that hold connections open or
// ask the health answer.
#include "basis/c_griff.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace orvane::test {

// A connected socket, or an empty one when the connection was refused.
inline Fd verbinden(int port) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in ort{};
    ort.sin_family = AF_INET;
    ort.sin_port = htons(static_cast<std::uint16_t>(port));
    ort.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&ort), sizeof ort) != 0) return Fd();
    return s;
}

// Whether the server closed the connection within `ms` (a read sees its end).
inline bool geschlossen(const Fd& s, int ms) {
    pollfd p{s.get(), POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    return ::recv(s.get(), &c, 1, MSG_DONTWAIT) == 0;
}

// The whole answer to GET /gesund on a new connection; empty when none came within 5 s.
inline std::string gesund_fragen(int port) {
    Fd s = verbinden(port);
    if (!s) return "";
    const std::string anfrage = "GET /gesund HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::send(s.get(), anfrage.data(), anfrage.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(anfrage.size())) return "";
    std::string alles;
    char puffer[4096];
    pollfd p{s.get(), POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0) {
        const ssize_t n = ::recv(s.get(), puffer, sizeof puffer, 0);
        if (n <= 0) break;
        alles.append(puffer, static_cast<std::size_t>(n));
    }
    return alles;
}

}  // namespace orvane::test
