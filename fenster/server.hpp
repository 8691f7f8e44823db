#pragma once
// The local control server: page and JSON API on 127.0.0.1, token-protected.
#include "basis/json_text.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane {

// The access token of this process: 22 URL-safe characters, made at first use.
const std::string& TOKEN();

// Called on a request thread after the page stored a settings record.
using NachSpeichern = std::function<void(const Wert& gespeichert)>;

class Steuerung;

inline constexpr int VERBINDUNGEN_HOECHSTENS = 64;

// The time limits and quotas of the server's connections. A connection counts as the owner's when
// the process at its other end belongs to the server's own user; every other one (another local
// user's, or one whose owner the system does not tell) has a quota of its own and a much shorter
// time for its request head, so that such connections, however many are opened, never take the
// slots of the owner's page.
struct Steuergrenzen {
    std::chrono::milliseconds kopf_zeit{5000};        // request head of the owner's connections
    std::chrono::milliseconds fremd_kopf_zeit{1000};  // request head of other connections
    std::chrono::milliseconds schritt_zeit{30000};    // each later step (body, answer)
    int eigene_hoechstens = VERBINDUNGEN_HOECHSTENS;
    int fremde_hoechstens = 16;
};

// The server's sockets: it binds 127.0.0.1 on a port the system picks and serves the Steuerung that
// `bauen` makes once the port is known, on threads of its own, until it is destroyed. Every
// connection is read and written asynchronously with a time limit per step (an idle connection
// holds no thread), and all of one connection's steps, its timers and its close run one after
// another. Connections beyond their class's quota are closed at once. Each answer says
// "Connection: close" and ends its connection: one request per connection, a second one sent
// along on it is dropped unread. Throws std::exception when it cannot bind.
class Steuerdienst {
public:
    explicit Steuerdienst(const std::function<Steuerung(int port)>& bauen, Steuergrenzen grenzen = {});
    // No new connection, the open ones closed, every thread of the server joined.
    ~Steuerdienst();
    Steuerdienst(const Steuerdienst&) = delete;
    Steuerdienst& operator=(const Steuerdienst&) = delete;
    int port() const;

private:
    struct Zustand;
    std::unique_ptr<Zustand> z_;
};

// Called on a request thread to bring the settings window to the front: nothing once it stands
// there, else the German reason it cannot.
using FensterHolen = std::function<std::optional<std::string>()>;

// The real routes with `nach_speichern` after every stored record and `fenster_holen` for the
// window.
std::unique_ptr<Steuerdienst> steuerserver_starten(NachSpeichern nach_speichern = {}, FensterHolen fenster_holen = {});

}  // namespace orvane
