#pragma once
// The usage ledger verbrauch.tsv: one line per delivered dictation, its sums, and --kosten.
#include "basis/json_text.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

constexpr double PREIS_AUDIO_MIN = 0.003;
constexpr double PREIS_TEXT_IN = 1.5e-06;
constexpr double PREIS_TEXT_OUT = 7.5e-06;

// Tokens of the service's clean-up step; either may be missing.
struct Nutzung {
    std::optional<long long> prompt_tokens;
    std::optional<long long> completion_tokens;
    // A price per audio minute of the interface in use, in place of PREIS_AUDIO_MIN.
    std::optional<double> preis_minute = std::nullopt;
};

// Cost in US dollars of one dictation.
double kosten(double audio_sek, const Nutzung& text);

// The waiting-time tail of the console line (decimal comma).
std::string zeitzeile(std::optional<double> wartezeit, double dienst_sek = 0.0);

// Appends the ledger line and prints the console line. Throws when the ledger cannot be written.
void notiere(double audio_sek, const Nutzung& text, long long woerter = 0,
             std::optional<double> wartezeit = std::nullopt, double dienst_sek = 0.0);

// Number of runs of characters other than white space.
std::size_t woerter_zaehlen(std::string_view text);

// The usage record for the settings page: this month, today, all time, the quota.
Wert monatsverbrauch();

// The command --kosten.
void bilanz();

}  // namespace orvane
