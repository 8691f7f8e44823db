#pragma once
// Another local user, played by a child process that drops to the user nobody: it floods a port
// with connections, or serves one itself. Switching users needs root (the tests run as root, CI
// too); kann_wechseln() tells whether this process can. The child runs only system calls on
// buffers of its own: the parent has threads.
#include "basis/c_griff.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace orvane::test {

constexpr uid_t NIEMAND = 65534;

inline bool kann_wechseln() { return ::geteuid() == 0; }

// A child that becomes nobody and runs `arbeit(ende)`, where `ende` turns readable once the parent
// wants it gone. Killed and reaped when this object goes.
class Fremdprozess {
public:
    template <class F>
    explicit Fremdprozess(F&& arbeit) {
        int rohr[2];
        if (::pipe2(rohr, O_CLOEXEC) != 0) return;
        Fd lesen(rohr[0]);
        ende_ = Fd(rohr[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ende_.schliessen();
            if (::setgroups(0, nullptr) != 0 || ::setgid(NIEMAND) != 0 || ::setuid(NIEMAND) != 0) ::_exit(3);
            arbeit(lesen.get());
            ::_exit(0);
        }
    }
    ~Fremdprozess() {
        if (pid_ <= 0) return;
        ende_.schliessen();
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Fremdprozess(const Fremdprozess&) = delete;
    Fremdprozess& operator=(const Fremdprozess&) = delete;
    bool laeuft() const { return pid_ > 0; }

private:
    Fd ende_;
    pid_t pid_ = -1;
};

inline int roh_verbinden(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in ort{};
    ort.sin_family = AF_INET;
    ort.sin_port = htons(static_cast<std::uint16_t>(port));
    ort.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&ort), sizeof ort) == 0) return s;
    if (s >= 0) ::close(s);
    return -1;
}

// How a flood's connections behave once open.
enum class Flutart {
    leerlauf,    // send nothing
    halboffen,   // a request head without its end
    troepfeln,   // a request head, one byte every 200 ms
};

// Child work: holds `anzahl` connections to 127.0.0.1:`port`, opening a new one for each that the
// server closes (at most every 50 ms), until `ende` turns readable. Writes a byte to `bereit` (when
// given) once it has opened every one of them a first time.
inline void fluten(int ende, int port, int anzahl, Flutart art, int bereit = -1) {
    constexpr int HOECHSTENS = 256;
    std::array<int, HOECHSTENS> s{};
    std::array<std::size_t, HOECHSTENS> gesendet{};
    s.fill(-1);
    if (anzahl > HOECHSTENS) anzahl = HOECHSTENS;
    static const char KOPF[] = "GET /api/stand HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: flut\r\nX-Flut: ";
    const std::size_t kopf_laenge = sizeof KOPF - 1;
    for (int runde = 0;; ++runde) {
        pollfd halt{ende, POLLIN, 0};
        if (::poll(&halt, 1, 50) != 0) return;
        for (int i = 0; i < anzahl; ++i) {
            if (s[i] >= 0) {
                char c;
                const ssize_t n = ::recv(s[i], &c, 1, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    ::close(s[i]);
                    s[i] = -1;
                }
            }
            if (s[i] < 0) {
                s[i] = roh_verbinden(port);
                gesendet[i] = 0;
                if (s[i] >= 0 && art == Flutart::halboffen) ::send(s[i], KOPF, kopf_laenge, MSG_NOSIGNAL);
                continue;
            }
            if (art == Flutart::troepfeln && runde % 4 == 0) {
                const char c = gesendet[i] < kopf_laenge ? KOPF[gesendet[i]] : 'x';
                if (::send(s[i], &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++gesendet[i];
            }
        }
        if (runde == 0 && bereit >= 0 && ::write(bereit, "x", 1) != 1) ::_exit(7);
    }
}

// Child work: a server on 127.0.0.1 (port written as 2 bytes to `melden`) that reads each request
// up to the end of its head, copies it to `mitschrift`, and answers `antwort`; until `ende`
// turns readable.
inline void dienen(int ende, int melden, int mitschrift, const char* antwort) {
    const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in ort{};
    ort.sin_family = AF_INET;
    ort.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof ort;
    if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&ort), sizeof ort) != 0 || ::listen(l, 16) != 0 ||
        ::getsockname(l, reinterpret_cast<sockaddr*>(&ort), &n) != 0)
        ::_exit(4);
    const std::uint16_t port = ntohs(ort.sin_port);
    if (::write(melden, &port, sizeof port) != sizeof port) ::_exit(5);
    for (;;) {
        pollfd p[2] = {{ende, POLLIN, 0}, {l, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 || p[0].revents) return;
        const int c = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        char puffer[4096];
        std::size_t da = 0;
        pollfd q{c, POLLIN, 0};
        while (da < sizeof puffer && ::poll(&q, 1, 2000) > 0) {
            const ssize_t r = ::recv(c, puffer + da, sizeof puffer - da, 0);
            if (r <= 0) break;
            da += static_cast<std::size_t>(r);
            if (::memmem(puffer, da, "\r\n\r\n", 4)) break;
        }
        if (da > 0 && ::write(mitschrift, puffer, da) < 0) ::_exit(6);
        if (::send(c, antwort, std::strlen(antwort), MSG_NOSIGNAL) < 0) {
            // the client went first
        }
        ::close(c);
    }
}

}  // namespace orvane::test
