#pragma once
// The settings: the table of known keys with their defaults, the settings file, its readers and
// writers, and the operating-mode record.
#include "basis/json_text.hpp"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// What a setting holds.
enum class Einstellungsart { text, zahl, ganzzahl, wahrheit, liste };

// One known setting: its default and what a client may store in it. Numbers lie in [kleinst,
// groesst]; a text has at most `laenge` characters (a list: each entry), and only the values of
// `wahl` when it names any; a list has at most `eintraege` entries.
struct Einstellung {
    std::string name;
    Wert vorgabe;
    Einstellungsart art;
    double kleinst = 0.0;
    double groesst = 0.0;
    std::size_t laenge = 0;
    std::size_t eintraege = 0;
    std::vector<std::string> wahl = {};
    bool zeilen = false;  // text: line breaks allowed
    bool sprachcode = false;  // text: a language code, empty or "auto" (see sprachcode below)
    bool dienstadresse = false;  // text: empty or an address adresse_fehler lets pass
};

// The table of the known settings, in the order of the written file.
const std::vector<Einstellung>& EINSTELLUNGEN();
// The table's entry of `name`, or nothing for a key that is no setting.
const Einstellung* einstellung(std::string_view name);

// The known keys with their defaults, in the order of the written file.
const Wert& STANDARD();

// A fresh settings record: the defaults with the file's members laid over them. Prints a line and
// answers the defaults when the file cannot be used.
Wert konfig();

// Writes the accepted part of `werte` as the new settings file and answers the accepted record.
// Throws std::system_error when the file cannot be written; the old file then stays.
Wert konfig_speichern(const Wert& werte);

// Changes one key, keeps all others. When the settings file exists but cannot be read, it stays as
// it is and the answer is an empty record (nothing accepted).
Wert konfig_aendern(const std::string& schluessel, const Wert& wert);

// The accepted record of a save (step one of konfig_speichern), without writing anything.
Wert konfig_annehmen(const Wert& werte);

// Checks a record that a client sends against EINSTELLUNGEN: only known keys, JSON numbers for
// numbers and true/false for switches, every value inside its range and length. Answers the first
// fault as a German sentence naming the key, or nothing when the record may be stored.
std::optional<std::string> einstellungen_pruefen(const Wert& satz);

// Lays `aenderung` over the stored settings and saves the whole record, reading and writing under
// the save lock, so that a save elsewhere in between is never undone. A file that cannot be read
// counts as the defaults. Answers the accepted record; throws as konfig_speichern does.
Wert konfig_ueberlagern(const Wert& aenderung);

// A save that knows what its sender saw: for each key of `geladen` (a key of `aenderung` too) the
// stored value the sender started from. When the stored value of such a key is neither that value
// nor the new one, somebody else changed it meanwhile: nothing is written and `konflikte` names
// those keys, with `satz` the stored record as the page shows it. Otherwise `aenderung` is laid
// over the stored settings as konfig_ueberlagern does and `satz` is the accepted record. The
// comparison and the write happen under one hold of the save lock.
struct Ueberlagerung {
    Wert satz;
    std::vector<std::string> konflikte;
};
Ueberlagerung konfig_ueberlagern_wenn(const Wert& aenderung, const Wert& geladen);

// The settings lock; saves hold it from opening the temporary file to the rename, together with an
// flock on the folder that holds the settings, which makes the saves of several processes take turns.
std::recursive_mutex& _konfig_riegel();

struct Bedienung {
    std::atomic<bool> umschalten{false};
    // The trigger key's name as read at start or last saved; `taste_stand` counts its changes, so
    // that the running listener takes a new one at its next key event.
    std::atomic<unsigned> taste_stand{0};
    void taste_setzen(const std::string& code);
    std::string taste() const;

private:
    mutable std::mutex m_;
    std::string taste_;
};
extern Bedienung BEDIENUNG;

// Truth of a value as a save judges it: false, 0, 0.0, "", [], {} and null are false.
bool wahrheit(const Wert& w);

// Readers that never fail on a hand-edited file: a value of the wrong type reads as the default.
std::string konfig_text(const Wert& k, const std::string& schluessel);
double konfig_zahl(const Wert& k, const std::string& schluessel);

// Whether a stored number can stand for the setting `schluessel`: finite and inside its range.
bool zahl_brauchbar(std::string_view schluessel, double wert);

// The record as the page shows it: every number that is not brauchbar replaced by its default,
// with one German line per replaced setting in `hinweise`.
Wert konfig_gezeigt(const Wert& k, std::vector<std::string>& hinweise);
bool konfig_wahr(const Wert& k, const std::string& schluessel);

// The marker file's line for a control server on `port` with access token `token`.
std::string marke_zeile(int port, const std::string& token);
// The marker's content, trimmed, or nothing when there is no marker file or it holds anything but
// a loopback address of that form.
std::optional<std::string> marke_lesen();

// Why `adresse` (white space at its ends aside) can never be the service's address: a scheme
// other than http:// or https:// (any case; "file:", "ftp://", "mailto:" alike), or no host after
// the scheme. Nothing for an empty text, for such an address, and for a host without a scheme
// (whose host decides at use whether http:// is taken for it). The answer never repeats the
// address beyond its scheme: what follows may hold a secret.
std::optional<std::string> adresse_fehler(std::string_view adresse);

// Whether `text` is a language code as the services take it: two or three lower-case letters
// (ISO 639), e.g. "de", "en", "yue".
bool sprachcode(std::string_view text);

// The language sent to the service: the setting `sprache` as a code, or empty for automatic
// detection ("auto", empty, and a stored value that is no code, which prints a line once per value).
std::string konfig_sprache(const Wert& k);

// The German line for a stored `sprache` that is no language code; nothing for a usable one.
std::optional<std::string> sprache_hinweis(const Wert& k);

// White space removed at both ends (ASCII white space).
std::string getrimmt(std::string_view s);

}  // namespace orvane
