#pragma once
// The dictation service: start-up in its fixed order, then the main loop for good.
#include <filesystem>
#include <memory>
#include <string>

namespace orvane {

class Oberflaeche;

// Runs the dictation service until the user ends it, then its end sequence, and returns.
// `oberflaeche`: the control surface of the first-run setup, which the service takes over.
void lauschen(std::unique_ptr<Oberflaeche> oberflaeche = nullptr);

// First start without service access, without a terminal and with a display: the settings window
// alone until the page saves the service access, then the dictation service in this process.
// Answers false (nothing running) when the control surface cannot start; true when another
// instance was found, the user quit meanwhile, or the service has run.
bool ersteinrichtung();

// The instance lock file in the data folder: the dictation service holds an exclusive flock on it
// for its whole life, and a start that cannot take it touches nothing.
std::filesystem::path SPERRE();

// True when another instance answers the health request at the marker's address (its page has
// then been opened); false otherwise.
bool schon_da();

// The health address for a control page address: up to its first "?", then "gesund".
std::string gesund_adresse(const std::string& adresse);

// The ready line for the trigger key's display name in the current operating mode; without a
// keyboard listener (`tastatur` false) it names the remote commands instead; `leiste`: a panel
// shows the program's item, so the line points to it.
std::string bereit_zeile(const std::string& tastenname, bool umschalten, bool tastatur = true, bool leiste = false);

// The warning for a stored "fn", in the session's own terms.
std::string fn_zeile(bool wayland);

}  // namespace orvane
