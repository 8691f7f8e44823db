#pragma once
// The local control server: page and JSON API on 127.0.0.1, token-protected.
#include "basis/json_text.hpp"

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

// The server's sockets: it binds 127.0.0.1 on a port the system picks and serves the Steuerung that
// `bauen` makes once the port is known, on threads of its own, until it is destroyed. Every
// connection is read and written asynchronously with a time limit per step (an idle connection
// holds no thread); at most VERBINDUNGEN_HOECHSTENS are open at once, further ones are closed at
// once. Throws std::exception when it cannot bind.
class Steuerdienst {
public:
    explicit Steuerdienst(const std::function<Steuerung(int port)>& bauen);
    // No new connection, the open ones closed, every thread of the server joined.
    ~Steuerdienst();
    Steuerdienst(const Steuerdienst&) = delete;
    Steuerdienst& operator=(const Steuerdienst&) = delete;
    int port() const;

private:
    struct Zustand;
    std::unique_ptr<Zustand> z_;
};

inline constexpr int VERBINDUNGEN_HOECHSTENS = 64;

// Called on a request thread to bring the settings window to the front: nothing once it stands
// there, else the German reason it cannot.
using FensterHolen = std::function<std::optional<std::string>()>;

// The real routes with `nach_speichern` after every stored record and `fenster_holen` for the
// window.
std::unique_ptr<Steuerdienst> steuerserver_starten(NachSpeichern nach_speichern = {}, FensterHolen fenster_holen = {});

}  // namespace orvane
