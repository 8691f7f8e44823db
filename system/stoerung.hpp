#pragma once
// Failures of a dictation that the user must act on, said where the user looks: the latest one on
// the settings page, and, when no terminal shows the program's lines, as a desktop notification.
// Neither ever holds the dictated text or a key.
#include <optional>
#include <string>

namespace orvane {

enum class Stoerungsart {
    nur_zwischenablage,  // the text came, but no input field had the focus: it waits on the clipboard
    aufgehoben,          // no text: the recording waits for a resend
    nichts_erkannt,      // the service found no words in it: the recording waits for a resend
    zugang_abgelehnt,    // the service refused the access (the recording may wait too)
    unvollstaendig,      // the text came, but from a recording whose file broke off early
};

struct Stoerung {
    Stoerungsart art;
    std::string titel;
    std::string text;
    std::string zeit;  // local time, "HH:MM:SS"
};

// The notification's title and text for a failure with the line that names its cause (`grund`,
// may be empty); `aufgehoben`: the recording waits for a resend.
Stoerung stoerung_fassen(Stoerungsart art, const std::string& grund, bool aufgehoben);

// Keeps the failure as the latest and, without a terminal on standard output and standard error,
// shows it as a desktop notification (where a notification server runs). Any thread.
void stoerung_melden(Stoerungsart art, const std::string& grund, bool aufgehoben);
// The same with the choice given: `terminal` true shows no notification.
void stoerung_melden(const Stoerung& s, bool terminal);

// The latest failure since the start, until a dictation arrives well again (stoerung_vorbei).
std::optional<Stoerung> letzte_stoerung();
void stoerung_vorbei();

}  // namespace orvane
