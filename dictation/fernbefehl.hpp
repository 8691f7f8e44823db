#pragma once
// Remote commands: `sprechwerk --taste-unten` and its siblings tell the running dictation service
// what a key would tell it. Made for desktops that keep the keyboard to themselves but run a command
// on a key binding of their own. The commands travel over a Unix socket in the user's runtime
// folder that only the same user reaches, one short line each.
#include "dictation/tasten.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane {

enum class Fernbefehl { taste_unten, taste_oben, taste_umschalten, abbrechen, pause, letzten_einfuegen };

// A remote command cannot be sent or received; the text is the German reason.
class FernFehler : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The word on the wire, which is also the option without its dashes ("taste-unten").
std::string_view fernbefehl_wort(Fernbefehl befehl);
// The command for one word; nothing for anything else.
std::optional<Fernbefehl> fernbefehl_lesen(std::string_view zeile);

// A received command line: the word, and the monotonic time in nanoseconds at which the sending
// process started (an older sender sends none).
struct Fernzeile {
    Fernbefehl befehl;
    std::optional<std::int64_t> zeit;
    bool operator==(const Fernzeile&) const = default;
};
// "wort" or "wort ZEIT" (the line without its end); nothing for anything else.
std::optional<Fernzeile> fernzeile_lesen(std::string_view zeile);
// The line a sender writes, without its end.
std::string fernzeile_schreiben(const Fernzeile& z);

// A compositor runs the press and release bindings as processes of their own, and the release's
// may arrive first. A down older than the last up received (or an up older than the last down) is
// out of order and is not carried out; the times of every command count, whether it changed
// anything or not. A command without a time is carried out. Main thread.
class Fernfolge {
public:
    bool annehmen(const Fernzeile& z);

private:
    std::optional<std::int64_t> unten_, oben_;
};

// The command when the arguments are remote command options and nothing else (several: the first
// in the command table's order), as the command table would choose; nothing otherwise.
std::optional<Fernbefehl> nur_fernbefehle(const std::vector<std::string>& argumente);

// "orvane.sock" in $XDG_RUNTIME_DIR. Throws FernFehler when the variable is missing or the folder
// is not the user's own with no access for others.
std::filesystem::path fern_pfad();

// What a command does to the dictation: the gesture logic of the keyboard, with a listener state of
// its own (its own held flag, so real modifier changes never end a remotely held recording).
// Down and up act as the trigger key does in the current operating mode; toggle starts or stops
// whatever the mode; cancel and pause act as Escape and Space; pasting the last text again is no
// gesture and changes nothing here. Main thread.
void fernschritt(Hoerzustand& zustand, Fernbefehl befehl);

// The remote commands' listener state: a held flag of its own, and no shortcut rule (the commands
// are no keyboard; a pause command acts at once).
Hoerzustand fern_hoerzustand(Diktatsteuerung& steuerung);

// The receiving end: listens on `pfad` (mode 0600) and accepts commands only from the user `erlaubt`
// (checked on every connection through the peer's credentials). `annahme` runs on the receiver's own
// thread, once per accepted command line, in the order received. A socket file left behind by a process
// that is gone is replaced; one that still answers makes the constructor throw FernFehler.
class Fernempfang {
public:
    using Annahme = std::function<void(const Fernzeile&)>;
    // The same, answering the sender: empty for done, else the German reason why nothing was done.
    using Auskunft = std::function<std::string(const Fernzeile&)>;
    Fernempfang(std::filesystem::path pfad, Annahme annahme, uid_t erlaubt);
    Fernempfang(std::filesystem::path pfad, Auskunft auskunft, uid_t erlaubt);
    // Stops and joins the receiving thread and removes the socket file.
    ~Fernempfang();
    Fernempfang(const Fernempfang&) = delete;
    Fernempfang& operator=(const Fernempfang&) = delete;

private:
    struct Innen;
    std::unique_ptr<Innen> innen_;
    std::thread faden_;
};

// Sends one command, with the time this process started, to the instance listening on `pfad` and
// returns once it has accepted it.
// Throws FernFehler with the line for the user otherwise (no instance, refused, no answer, or the
// instance's reason why it did nothing).
void fernbefehl_senden(Fernbefehl befehl, const std::filesystem::path& pfad);

// The dictation service's receiver: commands reach `fernschritt` on the main thread. Prints one line
// saying where it listens, or why there are no remote commands (the dictation goes on without them).
std::unique_ptr<Fernempfang> fernempfang_starten(Diktatsteuerung& steuerung);

// The command-line entries: send the one command and end; without a running instance the message on
// standard error and exit status 1.
void fern_taste_unten();
void fern_taste_oben();
void fern_taste_umschalten();
void fern_abbrechen();
void fern_pause();
void fern_letzten_einfuegen();
void fern_ausfuehren(Fernbefehl befehl);

}  // namespace orvane
