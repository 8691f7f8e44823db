#pragma once
// What trimming the silence kept from being sent: a running sum in gespart.json beside the ledger,
// for all time and for the current month. Neither the ledger (its lines are what was billed) nor the
// history (which the user may switch off) holds it.
#include "basis/json_text.hpp"

#include <filesystem>

namespace orvane {

// gespart.json in the data folder.
std::filesystem::path GESPART();

// Adds `sekunden` of audio not sent, under a lock shared by all processes. Throws when the file
// cannot be written.
void gespart_addieren(double sekunden);

// The same as best effort: a sum that cannot be written is a line, never a failure of the dictation.
void gespart_merken(double sekunden);

// {"monat_sekunden": …, "gesamt_sekunden": …}; a month that has ended counts 0 for this month. A
// missing or damaged file counts 0 (a damaged one is replaced at the next sum).
Wert gespart_stand();

}  // namespace orvane
