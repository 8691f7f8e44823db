#pragma once
// The data folder and the fixed paths inside it. Set once at load; KONFIG, LOG and UNERLEDIGT
// can be pointed elsewhere at run time (the self-check and the tests do).
#include <filesystem>
#include <string>

namespace orvane {

// The user's home folder ("~"), from HOME.
std::filesystem::path heimat();

// Sets up the data folder below `home`: takes over an earlier product's folder, creates it (0700),
// tightens what earlier versions left open to others (the folder, the pending folder: 0700; the
// settings, the ledger, the sum of what was saved, pending recordings: 0600; the same for the folder
// of recordings in progress and its files, and for the process log and its folder), and sets all
// paths. Called once at load in every mode.
void daten_einrichten(const std::filesystem::path& home);

std::filesystem::path DATEN();
std::filesystem::path KONFIG();
std::filesystem::path LOG();
std::filesystem::path UNERLEDIGT();
std::filesystem::path MARKE();  // oberflaeche.url
// The history of the last texts, beside the ledger: verlauf.json.
std::filesystem::path VERLAUF();
// The folder of recordings in progress: "aufnahmen-<mark>" in the state folder's "Orvane"
// ($XDG_STATE_HOME, else ~/.local/state), the mark being daten_kennung(). Made on first use (0700).
std::filesystem::path AUFNAHMEN();

// Creates `ordner` and its missing parents; the folder itself gets 0700 (an existing one too).
void privater_ordner(const std::filesystem::path& ordner);

// A short mark of this data folder (16 hex digits of its path's FNV-1a hash), by which a start tells
// its own running instance from another home's: the health answer carries it.
std::string daten_kennung();

// $XDG_RUNTIME_DIR when it is the user's own folder with no access for others. Throws
// std::runtime_error naming why not (unset, not absolute, another owner, open to others).
std::filesystem::path privater_laufzeitordner();

void KONFIG_ersetzen(std::filesystem::path p);
void LOG_ersetzen(std::filesystem::path p);
void UNERLEDIGT_ersetzen(std::filesystem::path p);

// Folder of the running executable; in a build or the user's program folder the modules and the
// data files (resources/) lie beside it.
std::filesystem::path programmordner();
// The program module: everything but the remote commands runs in it.
inline constexpr const char* PROGRAMM_MODUL = "orvane_programm.so";
// Where a system installation (a package, `cmake --install`) keeps the modules and the data files,
// for the program folder `bin` of that installation: lib/<triplet>/orvane and share/orvane.
std::filesystem::path installierte_module(const std::filesystem::path& bin);
std::filesystem::path installierte_daten(const std::filesystem::path& bin);
// Whether the program in `bin` is a system installation: no module beside it, the module in
// installierte_module(bin). Such a program is complete where it lies and assembles nothing.
bool systeminstallation(const std::filesystem::path& bin);
bool systeminstallation();
// The folder of the modules: beside the program, or that of the system installation.
std::filesystem::path modulordner();
// A data file shipped with the program, e.g. ressource("toene/Tink.wav").
std::filesystem::path ressource(const std::filesystem::path& name);

}  // namespace orvane
