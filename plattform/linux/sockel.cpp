// The owner of a TCP socket: asked of the kernel's socket diagnostics (one exact lookup by the
// connection's addresses), else read from /proc/net/tcp and /proc/net/tcp6, where a system without
// the diagnostics module still lists every socket with its owner.
#include "plattform/sockel.hpp"

#include "basis/c_griff.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvane {
namespace {

// One end of a TCP connection, IPv4 addresses in their mapped IPv6 form.
struct Ende {
    in6_addr adresse{};
    std::uint16_t port = 0;  // host order
    bool operator==(const Ende& o) const {
        return port == o.port && std::memcmp(&adresse, &o.adresse, sizeof adresse) == 0;
    }
};

in6_addr gemappt(std::uint32_t v4_netz) {
    in6_addr a{};
    a.s6_addr[10] = 0xff;
    a.s6_addr[11] = 0xff;
    std::memcpy(&a.s6_addr[12], &v4_netz, 4);
    return a;
}

std::optional<Ende> ende_von(const sockaddr_storage& s) {
    if (s.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(s);
        return Ende{gemappt(v4.sin_addr.s_addr), ntohs(v4.sin_port)};
    }
    if (s.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(s);
        return Ende{v6.sin6_addr, ntohs(v6.sin6_port)};
    }
    return std::nullopt;
}

// What the diagnostics said: not asked (no such facility here), or the owner / no such socket.
struct Befund {
    bool gefragt = false;
    std::optional<uid_t> eigner;
};

constexpr int DIAG_WARTEN_MS = 1000;

// The socket whose own end is `von` and whose peer is `nach`, looked up in the family `familie`.
Befund diag_fragen(int familie, const Ende& von, const Ende& nach) {
    Fd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!nl) return {};
    struct {
        nlmsghdr kopf;
        inet_diag_req_v2 frage;
    } anfrage{};
    anfrage.kopf.nlmsg_len = sizeof anfrage;
    anfrage.kopf.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    anfrage.kopf.nlmsg_flags = NLM_F_REQUEST;
    auto& f = anfrage.frage;
    f.sdiag_family = static_cast<std::uint8_t>(familie);
    f.sdiag_protocol = IPPROTO_TCP;
    f.idiag_states = ~0u;
    f.id.idiag_sport = htons(von.port);
    f.id.idiag_dport = htons(nach.port);
    if (familie == AF_INET) {
        std::memcpy(&f.id.idiag_src[0], &von.adresse.s6_addr[12], 4);
        std::memcpy(&f.id.idiag_dst[0], &nach.adresse.s6_addr[12], 4);
    } else {
        std::memcpy(f.id.idiag_src, &von.adresse, 16);
        std::memcpy(f.id.idiag_dst, &nach.adresse, 16);
    }
    f.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    f.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kern{};
    kern.nl_family = AF_NETLINK;
    if (::sendto(nl.get(), &anfrage, sizeof anfrage, 0, reinterpret_cast<sockaddr*>(&kern), sizeof kern) < 0) return {};
    alignas(nlmsghdr) std::array<char, 8192> puffer{};
    pollfd p{nl.get(), POLLIN, 0};
    if (::poll(&p, 1, DIAG_WARTEN_MS) <= 0) return {};
    const ssize_t n = ::recv(nl.get(), puffer.data(), puffer.size(), 0);
    if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return {};
    const auto* h = reinterpret_cast<const nlmsghdr*>(puffer.data());
    if (!NLMSG_OK(h, static_cast<unsigned>(n))) return {};
    if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* fehler = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // ENOENT: the kernel knows no such socket; anything else: it could not say.
        return fehler->error == -ENOENT ? Befund{true, std::nullopt} : Befund{};
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return {};
    return {true, static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid};
}

// One line of /proc/net/tcp{,6}.
struct Eintrag {
    Ende lokal;
    Ende fern;
    int zustand = 0;
    uid_t eigner = 0;
};

// "0100007F:1F90" (tcp) or 32 hex digits and a port (tcp6): each 32-bit word as it lies in memory.
std::optional<Ende> proc_ende(const std::string& text) {
    const auto doppel = text.find(':');
    if (doppel != 8 && doppel != 32) return std::nullopt;
    try {
        Ende e;
        e.port = static_cast<std::uint16_t>(std::stoul(text.substr(doppel + 1), nullptr, 16));
        std::array<std::uint32_t, 4> worte{};
        for (std::size_t i = 0; i < doppel / 8; ++i)
            worte[i] = static_cast<std::uint32_t>(std::stoul(text.substr(i * 8, 8), nullptr, 16));
        if (doppel == 8) {
            e.adresse = gemappt(worte[0]);
        } else {
            std::memcpy(&e.adresse, worte.data(), 16);
        }
        return e;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<Eintrag> proc_tabelle() {
    std::vector<Eintrag> alle;
    for (const char* datei : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream ein(datei);
        std::string zeile;
        std::getline(ein, zeile);  // the column names
        while (std::getline(ein, zeile)) {
            std::istringstream teile(zeile);
            std::string nr, lokal, fern, zustand, warteschlangen, zeitgeber, wiederholt;
            uid_t eigner = 0;
            if (!(teile >> nr >> lokal >> fern >> zustand >> warteschlangen >> zeitgeber >> wiederholt >> eigner)) continue;
            const auto l = proc_ende(lokal);
            const auto f = proc_ende(fern);
            if (!l || !f) continue;
            try {
                alle.push_back({*l, *f, static_cast<int>(std::stoul(zustand, nullptr, 16)), eigner});
            } catch (const std::exception&) {
                // a line of another form is skipped
            }
        }
    }
    return alle;
}

bool v4(const in6_addr& a) { return IN6_IS_ADDR_V4MAPPED(&a); }

}  // namespace

std::optional<uid_t> gegenseite_eigner(int fd) {
    sockaddr_storage hier{}, dort{};
    socklen_t n = sizeof hier, m = sizeof dort;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&hier), &n) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&dort), &m) != 0)
        return std::nullopt;
    const auto eigen = ende_von(hier);
    const auto gegen = ende_von(dort);
    if (!eigen || !gegen) return std::nullopt;
    // The other end's socket: its own end is our peer, its peer is us. An IPv4 connection may end
    // in an IPv6 socket that took the port for both families.
    Befund b = diag_fragen(v4(gegen->adresse) ? AF_INET : AF_INET6, *gegen, *eigen);
    if (b.gefragt && !b.eigner && v4(gegen->adresse)) b = diag_fragen(AF_INET6, *gegen, *eigen);
    if (b.gefragt) return b.eigner;
    for (const Eintrag& e : proc_tabelle())
        if (e.lokal == *gegen && e.fern == *eigen && e.zustand != TCP_LISTEN) return e.eigner;
    return std::nullopt;
}

std::size_t fremde_verbindungen(std::uint16_t port, uid_t eigner) {
    const Ende server{gemappt(htonl(INADDR_LOOPBACK)), port};
    std::size_t anzahl = 0;
    for (const Eintrag& e : proc_tabelle())
        if (e.fern == server && e.eigner != eigner && (e.zustand == TCP_ESTABLISHED || e.zustand == TCP_SYN_SENT))
            ++anzahl;
    return anzahl;
}

}  // namespace orvane
