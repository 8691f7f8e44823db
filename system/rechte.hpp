#pragma once
// The three things the dictation service needs the desktop to grant, their check, the text that
// explains what is missing, and the start-up guard that waits until everything is there.
#include "plattform/rechte.hpp"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace orvane {

struct Recht {
    const char* name;
    const char* zweck;
    Freigabe freigabe;
};

// In this order: the order of the bullet lines and of the alert's buttons.
inline constexpr std::array<Recht, 3> RECHTE = {{
    {"Tastatur", "damit Orvane die Taste erkennt", Freigabe::eingabe},
    {"Tastendruck", "damit der Text im fremden Fenster landet", Freigabe::tastendruck},
    {"Mikrofon", "damit aufgenommen werden kann", Freigabe::mikrofon},
}};

using Rechtestand = std::array<bool, RECHTE.size()>;

// One truth value per row of RECHTE, asked afresh. No prompts, no side effects.
Rechtestand rechte_stand();

// One form per row of RECHTE, asked afresh: the state of rechte_stand with the desktop's ways.
std::vector<Rechtsform> rechte_formen();

// The explanation for the missing rows, in the given order, in the terms of the session (Wayland or
// X11). Pure.
std::string rechte_text(const std::vector<Recht>& fehlt, bool wayland);

// Returns once everything is granted, or at once with a line naming what is missing where the
// desktop can do without it (remote commands on Wayland); otherwise ends the process (in a terminal with the
// explanation on standard error, status 1) or holds it in an alert until the user has granted
// everything or quits (status 1). Main thread, before the main loop runs.
void rechte_sichern();

// What rechte_sichern reaches outside itself; tests replace it.
struct Rechtewege {
    std::function<Rechtestand()> stand;
    std::function<bool()> terminal;
    std::function<std::size_t(const std::string&, const std::string&, const std::vector<std::string>&)> hinweis;
    std::function<void(Freigabe)> oeffnen;
    std::function<bool()> entbehrlich;
    std::function<bool(Freigabe)> seite;  // the desktop has a settings page for it
};
Rechtewege& _rechtewege();

}  // namespace orvane
