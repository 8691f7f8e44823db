// Opens a connection to a host name while the name server does not answer. Run by a test inside
// fresh user, mount and network namespaces: brings up loopback, puts the resolver file given as
// argv[1] over /etc/resolv.conf, holds UDP port 53 on 127.0.0.1 without ever reading it (a dead
// resolver), then connects to argv[2] with a step limit of argv[3] ms and prints how that ended.
#include "service/leitung.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool schleife_an() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    const bool ok = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, true) &&
                    ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    if (s >= 0) ::close(s);
    return ok;
}

// Stays open until the process ends: queries arrive and are never answered.
bool stummer_namensdienst() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

[[noreturn]] void ende(const std::string& zeile) {
    std::printf("%s\n", zeile.c_str());
    std::fflush(stdout);
    std::_Exit(0);  // the abandoned lookup may still be waiting on its thread
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    if (!schleife_an()) ende("vorbereitung: loopback");
    if (::mount(argv[1], "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        ende(std::string("vorbereitung: mount ") + std::strerror(errno));
    if (!stummer_namensdienst()) ende("vorbereitung: port 53");
    try {
        orvane::leitung_oeffnen(argv[2], std::chrono::milliseconds(std::atoi(argv[3])));
        ende("verbunden");
    } catch (const orvane::ZEITLIMIT& e) {
        ende(std::string("zeitlimit: ") + e.what());
    } catch (const orvane::NetzFehler& e) {
        ende(std::string("netz: ") + e.what());
    } catch (const std::exception& e) {
        ende(std::string("anders: ") + e.what());
    }
}
