#pragma once
// Who owns the other end of a TCP connection on this machine: the server tells its owner's
// connections from other users' ones, and a later start checks that the port its marker names is
// served by a process of its own user before the access token goes there.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvane {

// The user id owning the socket at the other end of the connected TCP socket `fd`, when that end
// lies on this machine (a loopback connection); nothing when the system does not tell or the end
// is not here. A listening server's accepted sockets count as its owner's.
std::optional<uid_t> gegenseite_eigner(int fd);

// How many TCP connections on this machine, in any state short of closed, are made to 127.0.0.1:`port`
// by sockets that `eigner` does not own.
std::size_t fremde_verbindungen(std::uint16_t port, uid_t eigner);

}  // namespace orvane
