#pragma once
// The dictation service's protocol: the dictation request, the pay-as-you-go mirror, the quota.
#include "basis/json_text.hpp"
#include "ledger/verbrauch.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// What the service answered for one recording.
struct Diktat {
    std::string text;
    double sekunden = 0.0;   // audio length as the service counted it
    Nutzung nutzung;         // tokens of the clean-up step
    double dienst_sek = 0.0; // time the service reported for itself; 0.0: none reported
};

// Posts the recording at `pfad`. Throws on an unreadable file, on every transport failure and on
// an answer that is not a JSON object.
Diktat ueber_server(const std::filesystem::path& pfad, const std::string& adresse, const std::string& token,
                    bool aufraeumen = true, const std::string& stil = "", const std::string& sprache = "");

// The terms the recognition should favour: single words, no duplicates, at most 100.
std::vector<std::string> _bias_woerter();
// The same from a settings record already read.
std::vector<std::string> _bias_woerter(const Wert& konfig);

// A whole number member of an answer; anything else (missing, null, text, out of range) is none.
std::optional<long long> antwort_ganz(const Wert& antwort, const char* feld);

// The recording's bytes, with `vorne` bytes of room before them (left for the caller to fill) and
// room reserved for `hinten` more after them. Throws when the file cannot be read.
std::string aufnahme_lesen(const std::filesystem::path& pfad, std::size_t vorne = 0, std::size_t hinten = 0);

// The style text as it is sent: trimmed, every line feed and carriage return one blank.
std::string stil_zeile(const std::string& stil);

// Mirrors the pay-as-you-go switch and limit; nothing is sent (and none answered) without
// address or token. Failures reach the caller.
std::optional<Wert> payg_spiegeln(const Wert& konfig);

// Reachability and quota of the service; never fails.
Wert _dienst();
// The same for a settings record already read.
Wert _dienst(const Wert& konfig);

// How long a service status is good for the settings page, which asks every few seconds.
inline constexpr auto DIENST_MERKZEIT = std::chrono::seconds(10);

// The service status as _dienst gives it, kept for `merkzeit` as long as the settings it depends on
// (interface, address, token) stay the same: polls within that time ask the service nothing.
// Callers while a request runs share it, or get the previous answer at once when there is one.
Wert dienst_gemerkt(std::chrono::steady_clock::duration merkzeit = DIENST_MERKZEIT);

}  // namespace orvane
