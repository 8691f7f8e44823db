#pragma once
// What the control surface reaches of the dictation service beyond the settings: the waiting
// recordings and pasting the last text again. The dictation service (and a test's stand-in server)
// fills the table once at start; an empty member means the service does not offer it.
#include "basis/json_text.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace orvane {

struct Dienstwege {
    // {"aufnahmen": [{"name", "ms", "sekunden" (or null), "grund", "mit_text"}, ...]}, oldest first.
    std::function<Wert()> wartende;
    // Sends the named recordings again (as --nachreichen does), one after another on the calling
    // thread: {"ergebnisse": [{"name", "art" ("text", "liegt", "entfernt", "besetzt", "weg"),
    // "text", "zeile"}, ...]}.
    std::function<Wert(const std::vector<std::string>& namen)> nachreichen;
    // Deletes the named recordings with their side files: {"geloescht": [...], "besetzt": [...]}.
    std::function<Wert(const std::vector<std::string>& namen)> loeschen;
    // How many recordings wait (for the tray menu). Main thread.
    std::function<std::size_t()> anzahl;
    // The tray's "Letzten Text einfügen". Main thread.
    std::function<void()> letzten_einfuegen;
};

// Set once at start-up, before the control server runs; read afterwards.
Dienstwege& dienstwege();

}  // namespace orvane
