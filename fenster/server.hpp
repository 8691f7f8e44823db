#pragma once
// The local control server: page and JSON API on 127.0.0.1, token-protected.
#include "basis/json_text.hpp"

#include <functional>
#include <string>

namespace orvane {

// The access token of this process: 22 URL-safe characters, made at first use.
const std::string& TOKEN();

// Called on a request thread after the page stored a settings record.
using NachSpeichern = std::function<void(const Wert& gespeichert)>;

// Binds 127.0.0.1 on a port the system picks, serves on a background thread for the rest of the
// process and answers the port. Throws std::exception when it cannot bind.
int steuerserver_starten(NachSpeichern nach_speichern = {});

}  // namespace orvane
