#pragma once
// The usage ledger verbrauch.tsv: one line per delivered dictation, its sums, and --kosten.
#include "basis/json_text.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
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
    // Prices per token of the interface in use (US dollars), in place of PREIS_TEXT_IN/PREIS_TEXT_OUT.
    std::optional<double> preis_token_ein = std::nullopt;
    std::optional<double> preis_token_aus = std::nullopt;
};

// Cost in US dollars of one dictation.
double kosten(double audio_sek, const Nutzung& text);

// The waiting-time tail of the console line (decimal comma).
std::string zeitzeile(std::optional<double> wartezeit, double dienst_sek = 0.0);

// Appends the ledger line and prints the console line. A line that cannot be written (a full
// disk) is kept in memory, and the console line says it is pending: it is written before the next
// line, by verbrauch_nachtragen, and never twice.
void notiere(double audio_sek, const Nutzung& text, long long woerter = 0,
             std::optional<double> wartezeit = std::nullopt, double dienst_sek = 0.0);

// Writes the ledger lines kept, oldest first, with a line when it did; answers how many. `zuletzt`
// (the process ends): those that still cannot be written are printed whole and let go.
std::size_t verbrauch_nachtragen(bool zuletzt = false);
// How many ledger lines are kept, waiting to be written.
std::size_t verbrauch_vorgemerkt();

// Number of runs of characters other than white space.
std::size_t woerter_zaehlen(std::string_view text);

// The ledger's sums kept between calls: each call reads only what was appended since the last one
// (judged by size and modification time); a file that shrank, was replaced (another inode) or was
// rewritten in place is read afresh. Calls from several threads take turns.
class Verbrauchsleser {
public:
    Verbrauchsleser();
    ~Verbrauchsleser();
    Verbrauchsleser(const Verbrauchsleser&) = delete;
    Verbrauchsleser& operator=(const Verbrauchsleser&) = delete;

    // The usage record of the ledger at `pfad`: this month, today, all time, against the quota.
    // Broken lines are not counted; the first one is named in the member "kaputt".
    Wert verbrauch(const std::filesystem::path& pfad, double kontingent_sekunden);
    // The minutes dictated on each of the last `anzahl` days (oldest first, today last).
    Wert tage(const std::filesystem::path& pfad, int anzahl);

private:
    struct Zustand;
    std::unique_ptr<Zustand> z_;
};

// The usage record for the settings page: this month, today, all time, the quota.
Wert monatsverbrauch();

// The minutes dictated on each of the last `tage` days (oldest first, today last), from the ledger.
Wert tagesminuten(int tage);

// The command --kosten.
void bilanz();

}  // namespace orvane
