#include "pending/unerledigt.hpp"

#include "basis/ausgabe.hpp"
#include "basis/datei.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "ledger/gespart.hpp"
#include "ledger/verbrauch.hpp"
#include "ledger/verlauf.hpp"
#include "service/dienst.hpp"
#include "service/openai.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace orvane {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t BEHALTEN = 9;

bool ist_aufnahme(const fs::directory_entry& e) { return e.path().filename().string().ends_with(".m4a"); }

// The side files a recording can have, each under the recording's stem: the text that came back,
// and why it waits.
constexpr const char* BEIGABEN[] = {".txt", ".grund"};
// A reason is one line of a few hundred characters at most.
constexpr std::size_t GRUND_MAX = 600;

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

// Sends one pending recording as `zuschneiden` makes it; a FIFO or device in its place is refused
// before anything reads it, and so is a symbolic link: the folder only ever holds recordings moved
// in, and a link would send whatever file it points at to the service. Nothing is sent for a
// recording without speech (`still` of the answer).
Diktat senden(const fs::path& pfad, const Wert& k, const Zuschneiden& zuschneiden, Zuschnitt& z) {
    datei_oeffnen(pfad, O_RDONLY | O_NOFOLLOW);
    z = zuschneiden ? zuschneiden(pfad) : Zuschnitt(pfad);
    if (!z.hinweis.empty()) zeile(pfad.filename().string() + ": " + z.hinweis);
    if (z.still) return {};
    return ueber_server(z.senden, konfig_text(k, "server"), konfig_text(k, "server_token"),
                        konfig_wahr(k, "aufraeumen"), konfig_text(k, "stil"), konfig_sprache(k));
}

// A recording without speech is not sent; it goes with a line, which is answered.
std::string still_entfernen(const fs::path& pfad, double sekunden) {
    const std::string name = pfad.filename().string();
    std::string z;
    try {
        aufnahme_loeschen(pfad);
        z = "nichts gehört, nur Stille — nicht gesendet, entfernt.";
        gespart_merken(sekunden);
    } catch (const std::exception& e) {
        z = format("nichts gehört, nur Stille — nicht gesendet, ließ sich aber nicht löschen (%s).", e.what());
    }
    zeile(name + ": " + z);
    return z;
}

// The text of one pending recording: the one kept beside it (billed and in the ledger before),
// else sent now. A text that came back is kept beside the recording before its ledger line is
// written, so that it is never sent and billed again, whatever happens to the output. Otherwise the
// outcome with its line (printed here too), the reason kept beside a recording that stays.
Nachgereicht text_fuer(const fs::path& pfad, const Wert& k, const Zuschneiden& zuschneiden) {
    const std::string name = pfad.filename().string();
    auto bleibt = [&](const std::string& warum) {
        zeile(name + ": " + warum + " — bleibt liegen.");
        grund_behalten(pfad, warum);
        return Nachgereicht{Nachgereicht::Art::liegt, "", warum};
    };
    try {
        if (auto behalten = behaltener_text(pfad)) return Nachgereicht{Nachgereicht::Art::text, *behalten, ""};
    } catch (const std::exception& e) {
        return bleibt(e.what());
    }
    Diktat d;
    Zuschnitt z;
    try {
        d = senden(pfad, k, zuschneiden, z);
    } catch (const std::exception& e) {
        return bleibt(e.what());
    }
    if (z.still) return Nachgereicht{Nachgereicht::Art::entfernt, "", still_entfernen(pfad, z.gespart)};
    gespart_merken(z.gespart);  // the service has answered for what was sent
    if (d.text.empty()) {
        // A second empty answer will not be the last: sent again, it would only be billed again
        // and hold one of the pending places.
        try {
            if (leer_berechnet(k, d)) notiere(d.sekunden, d.nutzung, 0);
        } catch (const std::exception& e) {
            zeile(format("Die Verbrauchsliste ließ sich nicht schreiben (%s).", e.what()));
        }
        std::string z;
        try {
            aufnahme_loeschen(pfad);
            z = "auch beim zweiten Mal kein Text — entfernt.";
        } catch (const std::exception& e) {
            z = format("auch beim zweiten Mal kein Text, ließ sich aber nicht löschen (%s).", e.what());
        }
        zeile(name + ": " + z);
        return Nachgereicht{Nachgereicht::Art::entfernt, "", z};
    }
    text_behalten(pfad, d.text);  // best effort: on a full disk the print below still happens
    // The service has counted this text: a ledger that cannot be written must not make it stay
    // and be sent and billed once more.
    try {
        notiere(d.sekunden, d.nutzung, static_cast<long long>(woerter_zaehlen(d.text)));
    } catch (const std::exception& e) {
        zeile(format("Die Verbrauchsliste ließ sich nicht schreiben (%s).", e.what()));
    }
    return Nachgereicht{Nachgereicht::Art::text, d.text, ""};
}

// The command line's resubmission of one recording: its text printed as a block; nobody reading
// any more ends the command, the rest unsent.
void nachreichen_eine(const fs::path& pfad, const Wert& k, const Zuschneiden& zuschneiden) {
    const std::string name = pfad.filename().string();
    const Nachgereicht n = aufnahme_nachreichen(pfad, k, [&](const std::string& text) {
        if (block_ausgeben("\n--- " + name + " ---\n" + text + "\n\n")) return true;
        // Nobody reads any more: the rest is not sent, so nothing more is billed for nothing.
        const int fehler = errno;
        beenden_mit(format("%s: der Text ließ sich nicht ausgeben (%s) — bleibt liegen.", name.c_str(),
                           std::strerror(fehler)));
    }, zuschneiden);
    if (n.art == Nachgereicht::Art::besetzt) zeile(name + ": " + n.zeile);
}

std::optional<std::int64_t> millisekunden_aus(const std::string& name) {
    const std::string_view vorn = "sprechwerk-", hinten = ".m4a";
    if (!name.starts_with(vorn) || !name.ends_with(hinten)) return std::nullopt;
    const std::string_view zahl(name.data() + vorn.size(), name.size() - vorn.size() - hinten.size());
    std::int64_t ms = 0;
    const auto [ende, ec] = std::from_chars(zahl.data(), zahl.data() + zahl.size(), ms);
    if (ec != std::errc() || ende != zahl.data() + zahl.size()) return std::nullopt;
    return ms;
}

// The length the file's header names; nothing for a file that cannot be read or tells none. The
// page asks every few seconds: a file is read again only when its size or time changed.
std::optional<double> laenge(const fs::path& aufnahme) {
    struct Gemerkt {
        std::uintmax_t groesse;
        fs::file_time_type zeit;
        std::optional<double> sekunden;
    };
    static std::mutex riegel;
    static std::map<fs::path, Gemerkt> gemerkt;
    std::error_code ohne_groesse, ohne_zeit;
    const auto groesse = fs::file_size(aufnahme, ohne_groesse);
    const auto zeit = fs::last_write_time(aufnahme, ohne_zeit);
    if (ohne_groesse || ohne_zeit) return std::nullopt;
    {
        std::lock_guard lock(riegel);
        if (auto it = gemerkt.find(aufnahme); it != gemerkt.end() && it->second.groesse == groesse &&
                                              it->second.zeit == zeit)
            return it->second.sekunden;
    }
    std::optional<double> sekunden;
    try {
        sekunden = mp4_sekunden(datei_rest(datei_oeffnen(aufnahme, O_RDONLY | O_NOFOLLOW), aufnahme));
    } catch (const std::exception&) {
        // unreadable: no length
    }
    std::lock_guard lock(riegel);
    if (gemerkt.size() > 64) gemerkt.clear();  // names of recordings long gone
    gemerkt[aufnahme] = Gemerkt{groesse, zeit, sekunden};
    return sekunden;
}

}  // namespace

std::optional<fs::path> beiseite(const fs::path& pfad, const std::string& grund) {
    try {
        const fs::path ordner = UNERLEDIGT();
        privater_ordner(ordner);
        const auto liste = aufnahmen_in(ordner);
        for (std::size_t i = 0; i + BEHALTEN < liste.size(); ++i) {
            // One being sent right now is not pulled from under its sender.
            try {
                if (aufnahme_sperren(liste[i]).stand == Aufnahmesperre::Stand::besetzt) continue;
            } catch (const KeineDatei&) {
                // not a recording of the program's own: it goes all the same
            }
            aufnahme_loeschen(liste[i]);
        }
        const fs::path ziel = ordner / pfad.filename();
        mit_beigaben_verschieben(pfad, ziel);
        if (!grund.empty()) grund_behalten(ziel, grund);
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

void grund_behalten(const fs::path& aufnahme, const std::string& grund) {
    std::string eine = grund.substr(0, GRUND_MAX);
    std::replace(eine.begin(), eine.end(), '\n', ' ');
    try {
        privat_schreiben(beigaben(aufnahme)[1], eine + "\n");
    } catch (const std::exception&) {
        // the recording itself stays; only its reason is missing on the page
    }
}

std::string behaltener_grund(const fs::path& aufnahme) {
    const fs::path datei = beigaben(aufnahme)[1];
    try {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(datei, ec))) return "";
        return getrimmt(datei_rest(datei_oeffnen(datei, O_RDONLY | O_NOFOLLOW), datei).substr(0, GRUND_MAX));
    } catch (const std::exception&) {
        return "";
    }
}

Aufnahmesperre aufnahme_sperren(const fs::path& aufnahme) {
    Aufnahmesperre s;
    try {
        s.fd = datei_oeffnen(aufnahme, O_RDONLY | O_NOFOLLOW);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory) return s;
        throw;
    }
    if (!sperren_versuchen(s.fd, aufnahme)) {
        s.stand = Aufnahmesperre::Stand::besetzt;
        return s;
    }
    // The sender before may have finished and deleted it while this one waited to open it.
    struct stat offen{}, jetzt{};
    if (::fstat(s.fd.get(), &offen) != 0 || ::lstat(aufnahme.c_str(), &jetzt) != 0 || offen.st_ino != jetzt.st_ino ||
        offen.st_dev != jetzt.st_dev)
        return Aufnahmesperre{};
    s.stand = Aufnahmesperre::Stand::gesperrt;
    return s;
}

std::vector<Wartend> wartende() {
    std::vector<Wartend> liste;
    for (const fs::path& pfad : offene_aufnahmen()) {
        std::error_code ec;
        const bool mit_text = fs::exists(fs::symlink_status(beigaben(pfad)[0], ec));
        liste.push_back(Wartend{pfad, millisekunden_aus(pfad.filename().string()).value_or(0), laenge(pfad),
                                behaltener_grund(pfad), mit_text});
    }
    return liste;
}

Nachgereicht aufnahme_nachreichen(const fs::path& pfad, const Wert& k,
                                  const std::function<bool(const std::string& text)>& ausgeben,
                                  const Zuschneiden& zuschneiden) {
    const std::string name = pfad.filename().string();
    Aufnahmesperre sperre;
    try {
        sperre = aufnahme_sperren(pfad);
    } catch (const std::exception& e) {
        zeile(name + ": " + e.what() + " — bleibt liegen.");
        return Nachgereicht{Nachgereicht::Art::liegt, "", e.what()};
    }
    if (sperre.stand == Aufnahmesperre::Stand::weg) return Nachgereicht{Nachgereicht::Art::weg, "", "schon erledigt."};
    if (sperre.stand == Aufnahmesperre::Stand::besetzt)
        return Nachgereicht{Nachgereicht::Art::besetzt, "", "wird gerade anderswo gesendet — hier übersprungen."};
    Nachgereicht n = text_fuer(pfad, k, zuschneiden);
    if (n.art != Nachgereicht::Art::text) return n;
    if (!ausgeben(n.text)) return Nachgereicht{Nachgereicht::Art::liegt, "", "Der Text ließ sich nicht ausgeben."};
    verlauf_notieren(n.text, Ablage::ausgegeben);
    try {
        aufnahme_loeschen(pfad);
    } catch (const std::exception& e) {
        zeile(format("%s ließ sich nicht löschen (%s).", name.c_str(), e.what()));
    }
    return n;
}

bool wartende_loeschen(const fs::path& aufnahme) {
    Aufnahmesperre sperre;
    try {
        sperre = aufnahme_sperren(aufnahme);
    } catch (const KeineDatei&) {
        // a link or the like in its place is never sent: removing it reaches nothing behind it
    }
    if (sperre.stand == Aufnahmesperre::Stand::besetzt) return false;
    aufnahme_loeschen(aufnahme);
    return true;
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

Zuschnitt::~Zuschnitt() {
    std::error_code ec;
    if (!kopie_.empty()) fs::remove(kopie_, ec);
}

Zuschnitt::Zuschnitt(Zuschnitt&& z) noexcept
    : senden(std::move(z.senden)), still(z.still), gespart(z.gespart), hinweis(std::move(z.hinweis)),
      kopie_(std::exchange(z.kopie_, {})) {}

Zuschnitt& Zuschnitt::operator=(Zuschnitt&& z) noexcept {
    if (this == &z) return *this;
    std::error_code ec;
    if (!kopie_.empty()) fs::remove(kopie_, ec);
    senden = std::move(z.senden);
    still = z.still;
    gespart = z.gespart;
    hinweis = std::move(z.hinweis);
    kopie_ = std::exchange(z.kopie_, {});
    return *this;
}

void Zuschnitt::kopie_senden(fs::path pfad) {
    std::error_code ec;
    if (!kopie_.empty() && kopie_ != pfad) fs::remove(kopie_, ec);
    kopie_ = pfad;
    senden = std::move(pfad);
}

void nachreichen(const Zuschneiden& zuschneiden) {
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
    for (const auto& pfad : liste) nachreichen_eine(pfad, k, zuschneiden);
}

}  // namespace orvane
