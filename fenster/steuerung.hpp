#pragma once
// The control server's requests and answers, without any socket: the access checks, the token
// and every route. The socket side (fenster/server_netz.cpp) only reads a request and writes the
// answer this unit gives.
#include "basis/json_text.hpp"
#include "fenster/server.hpp"
#include "service/openai.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

class Pegelwache;

// The maker's web site; the legal notice and the privacy page lie below it.
inline constexpr const char* WEBSEITE = "https://kestrune.example";

// Largest request head and body the server reads.
inline constexpr std::size_t ANFRAGE_KOPF_GRENZE = 16 * 1024;
inline constexpr std::size_t KOERPER_GRENZE = 1024 * 1024;

struct Anfrage {
    std::string methode;  // "GET", "POST", ...
    std::string ziel;     // the request target: path and query
    std::vector<std::pair<std::string, std::string>> kopf;
    std::string koerper;
    // First value of a header, case-insensitive name; nothing when absent.
    std::optional<std::string> kopf_wert(std::string_view name) const;
};

struct Steuerantwort {
    int status = 200;
    std::string typ;  // Content-Type
    std::string koerper;
};

// A failure inside a route: the request gets no answer and its connection is closed.
struct RoutenFehler : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the routes reach outside the process. Empty members take the real ones.
struct Steuerwege {
    NachSpeichern nach_speichern;
    std::function<std::filesystem::path()> app_bauen;      // the self-installation
    std::function<void(const std::string&)> oeffnen;       // an address in the user's browser
    std::filesystem::path seite;                           // the control page file
    std::function<Pruefung()> verbindung_pruefen;          // one request to the configured service
};

class Steuerung {
public:
    Steuerung(int port, std::string token, Steuerwege wege = {});

    // Judges a request by its head alone: the answer that ends it before its body is read (the
    // health answer, 400, 403, 411, 413, 501), or nothing when the body is to be read and the
    // request answered by beantworten.
    std::optional<Steuerantwort> vorpruefen(const Anfrage& kopf) const;

    // The whole request. Throws (RoutenFehler or any other exception) for a failure inside a route.
    Steuerantwort beantworten(const Anfrage& anfrage) const;

    int port() const { return port_; }

private:
    Steuerantwort get(const std::string& ziel) const;
    Steuerantwort post(const std::string& pfad, const Wert& koerper) const;
    // POST /api/einstellungen: a plain record, or {"aenderungen": record, "geladen": the values the
    // sender started from}. The record is checked against the settings table (400 naming the key,
    // also as "feld"), then laid over the stored settings; answers the whole stored record. With
    // base values, a key changed meanwhile by somebody else answers 409 with "konflikte" and the
    // stored record as "einstellungen", and nothing is written.
    Steuerantwort einstellungen_speichern(const Wert& koerper) const;
    bool eigener_rechner(const std::optional<std::string>& host) const;
    bool eigene_herkunft(const std::string& origin) const;

    int port_;
    std::string token_;
    Steuerwege wege_;
    std::shared_ptr<Pegelwache> pegel_;  // the page's live level, shared by the server's copies
};

// The token check: the first non-empty value of "t" in the target's query, compared with `token`
// in constant time.
bool erlaubt(std::string_view ziel, const std::string& token);

// The path of a request target (up to "?" or "#"), and one query parameter's first non-empty
// value, percent-decoded.
std::string ziel_pfad(std::string_view ziel);
std::optional<std::string> abfrage_wert(std::string_view ziel, std::string_view name);

// Equal contents, in a time that depends only on the lengths.
bool gleich_konstant(std::string_view a, std::string_view b);

// 16 random bytes as URL-safe Base64 without fill characters (22 characters).
std::string token_neu();

// JSON of an answer: UTF-8 as it is, a blank after each colon and comma, no line breaks.
std::string json_antwort(const Wert& wert);

}  // namespace orvane
