#include "basis/daten.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>

// The system installation's folders relative to its bin/; the build sets them from its install layout.
#ifndef ORVANE_MODULE_RELATIV
#define ORVANE_MODULE_RELATIV "../lib/orvane"
#endif
#ifndef ORVANE_DATEN_RELATIV
#define ORVANE_DATEN_RELATIV "../share/orvane"
#endif

namespace orvane {
namespace fs = std::filesystem;

namespace {

struct Pfade {
    fs::path daten, konfig, log, unerledigt, marke, aufnahmen;
};

std::mutex& pfad_riegel() {
    static std::mutex m;
    return m;
}

Pfade& pfade() {
    static Pfade p;
    return p;
}

fs::path lesen(fs::path Pfade::*feld) {
    std::lock_guard lock(pfad_riegel());
    return pfade().*feld;
}

void setzen(fs::path Pfade::*feld, fs::path wert) {
    std::lock_guard lock(pfad_riegel());
    pfade().*feld = std::move(wert);
}

}  // namespace

namespace {

// Earlier versions left the data open to other users: the folders become 0700, the files 0600.
// Links are left alone (never followed into someone else's file).
void verschaerfen(const fs::path& home, const fs::path& daten, const fs::path& aufnahmen) {
    auto eng = [](const fs::path& p, fs::perms rechte) {
        std::error_code ec;
        const auto st = fs::symlink_status(p, ec);
        if (ec || fs::is_symlink(st) || !fs::exists(st)) return;
        if ((st.permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none)
            fs::permissions(p, rechte, fs::perm_options::replace, ec);
    };
    eng(daten, fs::perms::owner_all);
    eng(aufnahmen.parent_path(), fs::perms::owner_all);  // the state folder
    const auto datei = fs::perms::owner_read | fs::perms::owner_write;
    for (const char* name : {"einstellungen.json", "verbrauch.tsv", "oberflaeche.url", "sprechwerk.lock", "verlauf.json",
                             "gespart.json"})
        eng(daten / name, datei);
    // The process log and its folder (~/.local/state/Orvane whatever XDG_STATE_HOME says).
    eng(home / ".local" / "state" / "Orvane", fs::perms::owner_all);
    eng(home / ".local" / "state" / "Orvane" / "Orvane.log", datei);
    for (const fs::path& ordner : {daten / "unerledigt", aufnahmen}) {
        eng(ordner, fs::perms::owner_all);
        std::error_code ec;
        for (fs::directory_iterator it(ordner, ec), ende; !ec && it != ende; it.increment(ec))
            if (fs::is_regular_file(it->symlink_status(ec))) eng(it->path(), datei);
    }
}

std::string kennung_von(const fs::path& daten) {
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : daten.string()) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// Recordings in progress outlive a crash and a reboot, so the next start can still keep them:
// the state folder, never the shared temp folder nor the runtime folder emptied at logout. Each
// data folder has a folder of its own there (named by its mark), so that a start of another home
// sharing XDG_STATE_HOME never takes this one's recordings.
fs::path aufnahmen_fuer(const fs::path& home, const fs::path& daten) {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    const fs::path zustand = xdg && fs::path(xdg).is_absolute() ? fs::path(xdg) : home / ".local" / "state";
    return zustand / "Orvane" / ("aufnahmen-" + kennung_von(daten));
}

}  // namespace

fs::path heimat() {
    const char* h = std::getenv("HOME");
    return h && *h ? fs::path(h) : fs::path("/");
}

void daten_einrichten(const fs::path& home) {
    const fs::path eltern = home / ".local" / "share";
    const fs::path daten = eltern / "Orvane";
    for (const char* alt : {"Pobrin", "Sprechwerk"}) {
        std::error_code ec;
        if (fs::exists(daten, ec)) break;
        if (fs::is_directory(eltern / alt, ec)) fs::rename(eltern / alt, daten, ec);
    }
    try {
        privater_ordner(daten);
    } catch (const std::exception&) {
        // a folder that cannot be made shows up at first use
    }
    const fs::path aufnahmen = aufnahmen_fuer(home, daten);
    verschaerfen(home, daten, aufnahmen);
    std::lock_guard lock(pfad_riegel());
    pfade() = Pfade{daten, daten / "einstellungen.json", daten / "verbrauch.tsv", daten / "unerledigt",
                    daten / "oberflaeche.url", aufnahmen};
}

void privater_ordner(const fs::path& ordner) {
    fs::create_directories(ordner);
    fs::permissions(ordner, fs::perms::owner_all, fs::perm_options::replace);
}

fs::path DATEN() { return lesen(&Pfade::daten); }
fs::path KONFIG() { return lesen(&Pfade::konfig); }
fs::path LOG() { return lesen(&Pfade::log); }
fs::path UNERLEDIGT() { return lesen(&Pfade::unerledigt); }
fs::path MARKE() { return lesen(&Pfade::marke); }
fs::path VERLAUF() { return DATEN() / "verlauf.json"; }
fs::path AUFNAHMEN() { return lesen(&Pfade::aufnahmen); }
void KONFIG_ersetzen(fs::path p) { setzen(&Pfade::konfig, std::move(p)); }
void LOG_ersetzen(fs::path p) { setzen(&Pfade::log, std::move(p)); }
void UNERLEDIGT_ersetzen(fs::path p) { setzen(&Pfade::unerledigt, std::move(p)); }

std::string daten_kennung() { return kennung_von(DATEN()); }

fs::path privater_laufzeitordner() {
    const char* wert = std::getenv("XDG_RUNTIME_DIR");
    if (!wert || !*wert) throw std::runtime_error("XDG_RUNTIME_DIR ist nicht gesetzt, es gibt keinen Ort für den Socket.");
    const fs::path ordner(wert);
    struct stat st{};
    // Only a private folder keeps other users from the socket or from putting one of theirs there.
    if (!ordner.is_absolute() || ::stat(ordner.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        throw std::runtime_error("Der Laufzeitordner „" + ordner.string() +
                                 "\" ist kein eigener Ordner nur für dich (Rechte 0700), dort liegt kein Socket.");
    return ordner;
}

fs::path programmordner() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

fs::path installierte_module(const fs::path& bin) { return (bin / ORVANE_MODULE_RELATIV).lexically_normal(); }

fs::path installierte_daten(const fs::path& bin) { return (bin / ORVANE_DATEN_RELATIV).lexically_normal(); }

bool systeminstallation(const fs::path& bin) {
    std::error_code ec;
    return !fs::exists(bin / PROGRAMM_MODUL, ec) && fs::exists(installierte_module(bin) / PROGRAMM_MODUL, ec);
}

bool systeminstallation() { return systeminstallation(programmordner()); }

fs::path modulordner() {
    const fs::path ordner = programmordner();
    return systeminstallation(ordner) ? installierte_module(ordner) : ordner;
}

fs::path ressource(const fs::path& name) {
    const fs::path ordner = programmordner();
    std::error_code ec;
    if (fs::exists(ordner / "resources" / name, ec)) return ordner / "resources" / name;
    if (systeminstallation(ordner)) return installierte_daten(ordner) / name;
    return ordner / name;  // the installed program folder keeps its data files flat
}

}  // namespace orvane
