#include "pending/unerledigt.hpp"

#include "basis/ausgabe.hpp"
#include "basis/datei.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "ledger/verbrauch.hpp"
#include "service/dienst.hpp"
#include "service/openai.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <system_error>

namespace orvane {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t BEHALTEN = 9;

bool ist_aufnahme(const fs::directory_entry& e) { return e.path().filename().string().ends_with(".m4a"); }

std::vector<fs::path> aufnahmen_in(const fs::path& ordner) {
    std::vector<fs::path> liste;
    for (const auto& e : fs::directory_iterator(ordner))
        if (ist_aufnahme(e)) liste.push_back(e.path());
    std::sort(liste.begin(), liste.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return liste;
}

// Moves the file, also across file systems (the temp folder often lies on another one): a copy
// under a hidden name inside the folder, renamed into place, then the source removed.
void verschieben(const fs::path& von, const fs::path& nach) {
    std::error_code ec;
    fs::rename(von, nach, ec);
    if (!ec) return;
    if (ec != std::errc::cross_device_link) throw fs::filesystem_error("rename", von, nach, ec);
    const fs::path zwischen = nach.parent_path() / ("." + nach.filename().string() + ".neu");
    try {
        fs::copy_file(von, zwischen, fs::copy_options::overwrite_existing);
        fs::rename(zwischen, nach);
    } catch (...) {
        fs::remove(zwischen, ec);
        throw;
    }
    fs::remove(von);
}

// Writes one text block to standard output at once. False when it did not get there (a closed
// pipe, a full disk): then the text counts as not delivered.
bool block_ausgeben(const std::string& block) {
    std::fflush(stdout);
    std::clearerr(stdout);
    std::fwrite(block.data(), 1, block.size(), stdout);
    std::fflush(stdout);
    return !std::ferror(stdout);
}

// Sends one pending recording; a FIFO or device in its place is refused before anything reads it,
// and so is a symbolic link: the folder only ever holds recordings moved in, and a link would send
// whatever file it points at to the service.
Diktat senden(const fs::path& pfad, const Wert& k) {
    datei_oeffnen(pfad, O_RDONLY | O_NOFOLLOW);
    return ueber_server(pfad, konfig_text(k, "server"), konfig_text(k, "server_token"), konfig_wahr(k, "aufraeumen"),
                        konfig_text(k, "stil"), konfig_text(k, "sprache"));
}

}  // namespace

std::optional<fs::path> beiseite(const fs::path& pfad) {
    try {
        const fs::path ordner = UNERLEDIGT();
        privater_ordner(ordner);
        const auto liste = aufnahmen_in(ordner);
        for (std::size_t i = 0; i + BEHALTEN < liste.size(); ++i) fs::remove(liste[i]);
        const fs::path ziel = ordner / pfad.filename();
        verschieben(pfad, ziel);
        fs::permissions(ziel, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        return ziel;
    } catch (const std::exception& e) {
        zeile(format("Aufnahme ließ sich nicht aufheben (%s).", e.what()));
        return std::nullopt;
    }
}

std::vector<fs::path> offene_aufnahmen() {
    std::error_code ec;
    const fs::path ordner = UNERLEDIGT();
    if (!fs::is_directory(ordner, ec)) return {};
    return aufnahmen_in(ordner);
}

void nachreichen() {
    std::vector<fs::path> liste;
    try {
        liste = offene_aufnahmen();
    } catch (const std::exception& e) {
        beenden_mit(format("Der Ordner der liegengebliebenen Aufnahmen ließ sich nicht lesen (%s).", e.what()));
    }
    if (liste.empty()) {
        zeile("Nichts liegengeblieben.");
        return;
    }
    const Wert k = konfig();
    const bool ohne_schluessel = openai_gewaehlt(k);  // a local server needs no key
    if (konfig_text(k, "server").empty() || (konfig_text(k, "server_token").empty() && !ohne_schluessel))
        beenden_mit("Kein Zugang eingerichtet.");
    for (const auto& pfad : liste) {
        const std::string name = pfad.filename().string();
        Diktat d;
        try {
            d = senden(pfad, k);
        } catch (const std::exception& e) {
            zeile(name + ": " + e.what() + " — bleibt liegen.");
            continue;
        }
        if (d.text.empty()) {
            zeile(format("%s: der Dienst gab nichts zurück — bleibt liegen.", name.c_str()));
            continue;
        }
        // The service has counted this text: a ledger that cannot be written must not make it stay
        // and be sent and billed once more.
        try {
            notiere(d.sekunden, d.nutzung, static_cast<long long>(woerter_zaehlen(d.text)));
        } catch (const std::exception& e) {
            zeile(format("Die Verbrauchsliste ließ sich nicht schreiben (%s).", e.what()));
        }
        if (!block_ausgeben("\n--- " + name + " ---\n" + d.text + "\n\n")) {
            // Nobody reads any more: the rest is not sent, so nothing more is billed for nothing.
            const int fehler = errno;
            beenden_mit(format("%s: der Text ließ sich nicht ausgeben (%s) — bleibt liegen.", name.c_str(),
                               std::strerror(fehler)));
        }
        std::error_code ec;
        fs::remove(pfad, ec);
        if (ec) zeile(format("%s ließ sich nicht löschen (%s).", name.c_str(), ec.message().c_str()));
    }
}

}  // namespace orvane
