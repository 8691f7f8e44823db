#include "pending/unerledigt.hpp"

#include "basis/ausgabe.hpp"
#include "basis/datei.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "ledger/verbrauch.hpp"
#include "ledger/verlauf.hpp"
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

// The side files a recording can have, each under the recording's stem: the text that came back.
constexpr const char* BEIGABEN[] = {".txt"};

std::vector<fs::path> beigaben(const fs::path& aufnahme) {
    std::vector<fs::path> liste;
    for (const char* endung : BEIGABEN) liste.push_back(fs::path(aufnahme).replace_extension(endung));
    return liste;
}

std::vector<fs::path> aufnahmen_in(const fs::path& ordner) {
    std::vector<fs::path> liste;
    for (const auto& e : fs::directory_iterator(ordner))
        if (ist_aufnahme(e)) liste.push_back(e.path());
    std::sort(liste.begin(), liste.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return liste;
}

// Moves the file, also across file systems (the state folder may lie on another one): a copy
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

// Moves the recording, then its side files that exist, all private (a copy across file systems
// gets the default mode); a side file of the same name at the goal that the recording does not
// have (of a recording replaced there) goes.
void mit_beigaben_verschieben(const fs::path& von, const fs::path& nach) {
    const auto privat = fs::perms::owner_read | fs::perms::owner_write;
    verschieben(von, nach);
    fs::permissions(nach, privat, fs::perm_options::replace);
    const auto ziele = beigaben(nach);
    const auto quellen = beigaben(von);
    for (std::size_t i = 0; i < quellen.size(); ++i) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(quellen[i], ec))) {
            verschieben(quellen[i], ziele[i]);
            fs::permissions(ziele[i], privat, fs::perm_options::replace);
        } else {
            fs::remove(ziele[i], ec);
        }
    }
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
                        konfig_text(k, "stil"), konfig_sprache(k));
}

// The text of one pending recording: the one kept beside it (billed and in the ledger before),
// else sent now. A text that came back is kept beside the recording before its ledger line is
// written, so that it is never sent and billed again, whatever happens to the output. Nothing
// when it stays pending (after a line saying why).
std::optional<std::string> text_fuer(const fs::path& pfad, const Wert& k) {
    const std::string name = pfad.filename().string();
    try {
        if (auto behalten = behaltener_text(pfad)) return behalten;
    } catch (const std::exception& e) {
        zeile(name + ": " + e.what() + " — bleibt liegen.");
        return std::nullopt;
    }
    Diktat d;
    try {
        d = senden(pfad, k);
    } catch (const std::exception& e) {
        zeile(name + ": " + e.what() + " — bleibt liegen.");
        return std::nullopt;
    }
    if (d.text.empty()) {
        // A second empty answer will not be the last: sent again, it would only be billed again
        // and hold one of the pending places.
        try {
            if (leer_berechnet(k, d)) notiere(d.sekunden, d.nutzung, 0);
        } catch (const std::exception& e) {
            zeile(format("Die Verbrauchsliste ließ sich nicht schreiben (%s).", e.what()));
        }
        try {
            aufnahme_loeschen(pfad);
            zeile(format("%s: auch beim zweiten Mal kein Text — entfernt.", name.c_str()));
        } catch (const std::exception& e) {
            zeile(format("%s: auch beim zweiten Mal kein Text, ließ sich aber nicht löschen (%s).", name.c_str(),
                         e.what()));
        }
        return std::nullopt;
    }
    text_behalten(pfad, d.text);  // best effort: on a full disk the print below still happens
    // The service has counted this text: a ledger that cannot be written must not make it stay
    // and be sent and billed once more.
    try {
        notiere(d.sekunden, d.nutzung, static_cast<long long>(woerter_zaehlen(d.text)));
    } catch (const std::exception& e) {
        zeile(format("Die Verbrauchsliste ließ sich nicht schreiben (%s).", e.what()));
    }
    return d.text;
}

// Resubmits one pending recording: prints its text, then lets it and its side files go.
void nachreichen_eine(const fs::path& pfad, const Wert& k) {
    const std::string name = pfad.filename().string();
    const auto text = text_fuer(pfad, k);
    if (!text) return;
    if (!block_ausgeben("\n--- " + name + " ---\n" + *text + "\n\n")) {
        // Nobody reads any more: the rest is not sent, so nothing more is billed for nothing.
        const int fehler = errno;
        beenden_mit(format("%s: der Text ließ sich nicht ausgeben (%s) — bleibt liegen.", name.c_str(),
                           std::strerror(fehler)));
    }
    verlauf_notieren(*text, Ablage::ausgegeben);
    try {
        aufnahme_loeschen(pfad);
    } catch (const std::exception& e) {
        zeile(format("%s ließ sich nicht löschen (%s).", name.c_str(), e.what()));
    }
}

}  // namespace

std::optional<fs::path> beiseite(const fs::path& pfad) {
    try {
        const fs::path ordner = UNERLEDIGT();
        privater_ordner(ordner);
        const auto liste = aufnahmen_in(ordner);
        for (std::size_t i = 0; i + BEHALTEN < liste.size(); ++i) aufnahme_loeschen(liste[i]);
        const fs::path ziel = ordner / pfad.filename();
        mit_beigaben_verschieben(pfad, ziel);
        return ziel;
    } catch (const std::exception& e) {
        zeile(format("Aufnahme ließ sich nicht aufheben (%s).", e.what()));
        return std::nullopt;
    }
}

bool text_behalten(const fs::path& aufnahme, const std::string& text) {
    const fs::path ziel = beigaben(aufnahme).front();
    const fs::path zwischen = ziel.parent_path() / ("." + ziel.filename().string() + ".neu");
    try {
        {
            Fd fd = datei_oeffnen(zwischen, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
            voll_schreiben(fd.get(), text, zwischen);
        }
        fs::rename(zwischen, ziel);
        return true;
    } catch (const std::exception&) {
        std::error_code ec;
        fs::remove(zwischen, ec);
        return false;
    }
}

std::optional<std::string> behaltener_text(const fs::path& aufnahme) {
    const fs::path datei = beigaben(aufnahme).front();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(datei, ec))) return std::nullopt;
    // Only a file of the program's own, never one a link points at.
    return datei_rest(datei_oeffnen(datei, O_RDONLY | O_NOFOLLOW), datei);
}

void aufnahme_loeschen(const fs::path& aufnahme) {
    fs::remove(aufnahme);
    for (const fs::path& beigabe : beigaben(aufnahme)) fs::remove(beigabe);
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
    for (const auto& pfad : liste) nachreichen_eine(pfad, k);
}

}  // namespace orvane
