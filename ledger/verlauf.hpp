#pragma once
// The history of the last texts (verlauf.json in the data folder): each with its time, its words
// and what became of it. Apart from the ledger, whose lines hold no text.
#include "basis/json_text.hpp"

#include <cstddef>
#include <string>

namespace orvane {

// How many texts the history keeps, newest first.
inline constexpr std::size_t VERLAUF_GRENZE = 100;

// What became of a text: pasted where the cursor stood, left on the clipboard, printed by
// --nachreichen, or shown on the settings page as its trial dictation.
enum class Ablage { eingefuegt, kopiert, ausgegeben, seite };

// Puts `text` at the head of the history, unless the setting "verlauf" is off (then the file is
// removed). Never throws: an entry that cannot be written (a full disk) is kept in memory, with a
// line saying so, and written with the next one or by verlauf_nachtragen.
void verlauf_notieren(const std::string& text, Ablage ablage);

// Writes the entries kept; answers how many. `zuletzt` (the process ends): those that still cannot
// be written are let go with a line (it names their number, never their texts).
std::size_t verlauf_nachtragen(bool zuletzt = false);

// {"eintraege": [{"zeit", "text", "woerter", "ablage"}, ...]} newest first. A damaged or foreign
// file is set aside (verlauf.json.kaputt-<time>) with a line, and "hinweis" says so.
Wert verlauf_lesen();

// Removes the history file; false with a line when it could not be removed.
bool verlauf_loeschen();

}  // namespace orvane
