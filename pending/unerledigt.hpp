#pragma once
// Recordings whose text never came back: kept in the pending folder, sent again by --nachreichen
// and from the settings page.
#include "basis/c_griff.hpp"
#include "basis/json_text.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// Moves the recording with its side files into the pending folder (nine recordings kept plus the
// new one; side files go with theirs and are not counted; one being sent right now stays). `grund`,
// the failure that kept it, is written beside it. Answers its new path, or nothing after printing
// why the move failed.
std::optional<std::filesystem::path> beiseite(const std::filesystem::path& pfad, const std::string& grund = "");

// Why a recording waits, one line beside it ("sprechwerk-N.grund", 0600). Best effort: a reason
// that cannot be written costs nothing but itself.
void grund_behalten(const std::filesystem::path& aufnahme, const std::string& grund);
// The reason kept beside the recording; "" when there is none or it cannot be read.
std::string behaltener_grund(const std::filesystem::path& aufnahme);

// Keeps a text that came back beside its recording ("sprechwerk-N.txt" beside "sprechwerk-N.m4a",
// 0600, written whole or not at all). Answers whether it is kept.
bool text_behalten(const std::filesystem::path& aufnahme, const std::string& text);
// The text kept beside the recording, if there is one. Throws when it is there but unreadable.
std::optional<std::string> behaltener_text(const std::filesystem::path& aufnahme);
// Deletes the recording and its side files. Throws std::filesystem::filesystem_error.
void aufnahme_loeschen(const std::filesystem::path& aufnahme);

// Full paths of the pending recordings, oldest first.
std::vector<std::filesystem::path> offene_aufnahmen();

// What goes to the service for one recording: the recording itself, a shorter copy of it (removed
// with this object), or nothing at all when it holds no speech.
class Zuschnitt {
public:
    Zuschnitt() = default;
    explicit Zuschnitt(std::filesystem::path aufnahme) : senden(std::move(aufnahme)) {}
    ~Zuschnitt();
    Zuschnitt(Zuschnitt&& z) noexcept;
    Zuschnitt& operator=(Zuschnitt&& z) noexcept;
    Zuschnitt(const Zuschnitt&) = delete;
    Zuschnitt& operator=(const Zuschnitt&) = delete;

    // The copy at `pfad` goes in place of the recording; it is removed with this object.
    void kopie_senden(std::filesystem::path pfad);

    std::filesystem::path senden;  // the file to send; empty when nothing is sent
    bool still = false;            // no speech in it: not sent
    double gespart = 0.0;          // seconds of audio not sent
    std::string hinweis;           // a line to print, e.g. why the recording goes untrimmed

private:
    std::filesystem::path kopie_;
};

// Makes what is sent from a recording (the trimming of the dictation service).
using Zuschneiden = std::function<Zuschnitt(const std::filesystem::path&)>;

// The lock of one pending recording while it is sent or deleted: an exclusive flock on the
// recording file itself, so that --nachreichen in a terminal and the running program never send the
// same recording twice at once. `besetzt`: another send holds it; `weg`: the recording went meanwhile.
struct Aufnahmesperre {
    enum class Stand { gesperrt, besetzt, weg };
    Stand stand = Stand::weg;
    Fd fd;  // holds the lock while it lives
};
// Throws KeineDatei for a link or anything but a regular file at the path.
Aufnahmesperre aufnahme_sperren(const std::filesystem::path& aufnahme);

// One pending recording as the page lists it.
struct Wartend {
    std::filesystem::path pfad;
    std::int64_t ms = 0;              // when it was made (its name's milliseconds); 0 when unknown
    std::optional<double> sekunden;  // its length, where the file tells it
    std::string grund;               // why it waits
    bool mit_text = false;           // its text came back before and is kept beside it
};
// The pending recordings, oldest first.
std::vector<Wartend> wartende();

// What one resubmission came to.
struct Nachgereicht {
    enum class Art { text, liegt, entfernt, besetzt, weg };
    Art art = Art::weg;
    std::string text;   // Art::text
    std::string zeile;  // the line for every other outcome
};
// Resubmits one pending recording under its lock, as --nachreichen does: the text kept beside it,
// else sent now (one ledger line); `ausgeben` hands the text on (false: it did not get there, the
// recording stays with its text), then the text goes into the history and the recording is deleted.
// A failure stays with the recording as its reason.
// Without `zuschneiden` the recording is sent as it is; one without speech is removed (Art::entfernt).
Nachgereicht aufnahme_nachreichen(const std::filesystem::path& pfad, const Wert& k,
                                  const std::function<bool(const std::string& text)>& ausgeben,
                                  const Zuschneiden& zuschneiden = {});
// Deletes one pending recording with its side files under its lock; false when a send holds it.
// Throws std::filesystem::filesystem_error.
bool wartende_loeschen(const std::filesystem::path& aufnahme);

// The command --nachreichen. Without `zuschneiden` each recording is sent as it is.
void nachreichen(const Zuschneiden& zuschneiden = {});

}  // namespace orvane
