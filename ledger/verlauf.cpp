#include "ledger/verlauf.hpp"

#include "basis/ausgabe.hpp"
#include "basis/datei.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "ledger/verbrauch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace orvane {
namespace fs = std::filesystem;

namespace {

std::string ortszeit(const char* muster) {
    const std::time_t jetzt = std::time(nullptr);
    std::tm t{};
    localtime_r(&jetzt, &t);
    char puffer[32];
    return std::string(puffer, std::strftime(puffer, sizeof puffer, muster, &t));
}

const char* ablage_name(Ablage a) {
    switch (a) {
        case Ablage::eingefuegt: return "eingefuegt";
        case Ablage::kopiert: return "kopiert";
        case Ablage::ausgegeben: return "ausgegeben";
        case Ablage::seite: return "seite";
    }
    return "";
}

bool eintrag_gueltig(const Wert& e) {
    return e.is_object() && e.contains("zeit") && e["zeit"].is_string() && e.contains("text") &&
           e["text"].is_string() && e.contains("woerter") && e["woerter"].is_number_integer() &&
           e.contains("ablage") && e["ablage"].is_string();
}

// The entries of a history file's text; nothing when it is damaged or no history of this program.
std::optional<Wert> eintraege_aus(const std::string& text) {
    Wert w;
    try {
        w = json_lesen(text);
    } catch (const JsonFehler&) {
        return std::nullopt;
    }
    if (!w.is_object() || !w.contains("verlauf") || !w["verlauf"].is_array()) return std::nullopt;
    for (const auto& e : w["verlauf"])
        if (!eintrag_gueltig(e)) return std::nullopt;
    return w["verlauf"];
}

// Moves a damaged file out of the way, so that the next text starts a fresh history and the old
// bytes stay for whoever wants to look at them.
std::string beiseitelegen(const fs::path& pfad) {
    const fs::path ziel = pfad.string() + ".kaputt-" + ortszeit("%Y%m%d-%H%M%S");
    std::error_code ec;
    fs::rename(pfad, ziel, ec);
    const std::string satz = ec ? "Der Verlauf ist unlesbar und ließ sich nicht beiseitelegen (" + ec.message() + ")."
                                : "Der Verlauf war unlesbar und liegt nun als „" + ziel.filename().string() +
                                      "\" beiseite; ein neuer beginnt.";
    zeile(satz);
    return satz;
}

// The file opened and locked for one change: every process's writer takes its turn, and a writer
// that waited on a file since replaced opens the new one.
Fd gesperrt_oeffnen(const fs::path& pfad) {
    for (;;) {
        Fd fd = datei_oeffnen(pfad, O_RDWR | O_CREAT | O_NOFOLLOW);
        sperren(fd, pfad);
        struct stat offen{}, jetzt{};
        if (::fstat(fd.get(), &offen) == 0 && ::stat(pfad.c_str(), &jetzt) == 0 && offen.st_ino == jetzt.st_ino &&
            offen.st_dev == jetzt.st_dev)
            return fd;
    }
}

// Writes beside the file and renames over it: a reader never sees half a history.
void ersetzen(const fs::path& pfad, const Wert& eintraege) {
    const fs::path neu = pfad.string() + ".neu";
    try {
        privat_schreiben(neu, json_schreiben(Wert{{"verlauf", eintraege}}) + "\n");
        fs::rename(neu, pfad);
    } catch (...) {
        std::error_code ec;
        fs::remove(neu, ec);  // half a file would only take room
        throw;
    }
}

std::mutex& riegel() {
    static std::mutex m;
    return m;
}

// Entries that could not be written (a full disk), oldest first, each with its history file:
// written with the next one, by the periodic retry and at the end. Under riegel().
struct Vorgemerkt {
    fs::path pfad;
    Wert eintrag;
};
std::vector<Vorgemerkt>& vorgemerkt() {
    static std::vector<Vorgemerkt> liste;
    return liste;
}

// Puts the kept entries of the history at `pfad` at its head (newest first) in one write; false
// when that failed, and then they stay kept. Under riegel().
bool vorgemerkte_schreiben(const fs::path& pfad, bool melden = true) {
    auto& liste = vorgemerkt();
    Wert neue = Wert::array();
    for (const Vorgemerkt& v : liste)
        if (v.pfad == pfad) neue.insert(neue.begin(), v.eintrag);
    if (neue.empty()) return true;
    try {
        Fd fd = gesperrt_oeffnen(pfad);
        const std::string alt = datei_rest(fd, pfad);
        Wert eintraege = Wert::array();
        if (!alt.empty()) {
            if (auto gelesen = eintraege_aus(alt)) eintraege = std::move(*gelesen);
            else beiseitelegen(pfad);
        }
        eintraege.insert(eintraege.begin(), neue.begin(), neue.end());
        while (eintraege.size() > VERLAUF_GRENZE) eintraege.erase(eintraege.size() - 1);
        ersetzen(pfad, eintraege);
    } catch (const std::exception& e) {
        if (melden)
            zeile(format("Der Verlauf ließ sich nicht schreiben: %s — %zu %s nachgetragen.", e.what(), neue.size(),
                         neue.size() == 1 ? "Eintrag wird" : "Einträge werden"));
        else
            zeile(std::string("Der Verlauf ließ sich nicht schreiben: ") + e.what());
        return false;
    }
    std::erase_if(liste, [&](const Vorgemerkt& v) { return v.pfad == pfad; });
    return true;
}

}  // namespace

void verlauf_notieren(const std::string& text, Ablage ablage) {
    try {
        if (!konfig_wahr(konfig(), "verlauf")) {
            verlauf_loeschen();
            return;
        }
        std::lock_guard lock(riegel());
        Wert neu{{"zeit", ortszeit("%Y-%m-%d %H:%M:%S")},
                 {"text", text},
                 {"woerter", static_cast<long long>(woerter_zaehlen(text))},
                 {"ablage", ablage_name(ablage)}};
        vorgemerkt().push_back({VERLAUF(), std::move(neu)});
        if (!vorgemerkte_schreiben(VERLAUF())) {
            static std::once_flag am_ende;
            std::call_once(am_ende, [] { std::atexit([] { verlauf_nachtragen(true); }); });
        }
    } catch (const std::exception& e) {
        zeile(std::string("Der Verlauf ließ sich nicht schreiben: ") + e.what());
    }
}

std::size_t verlauf_nachtragen(bool zuletzt) {
    bool an = true;
    try {
        an = konfig_wahr(konfig(), "verlauf");
    } catch (const std::exception&) {
        // unreadable settings: the entries wait on
    }
    std::lock_guard lock(riegel());
    auto& liste = vorgemerkt();
    if (!an) liste.clear();  // switched off meanwhile: they are not written
    std::vector<fs::path> pfade;
    for (const Vorgemerkt& v : liste)
        if (std::find(pfade.begin(), pfade.end(), v.pfad) == pfade.end()) pfade.push_back(v.pfad);
    const std::size_t vorher = liste.size();
    for (const fs::path& p : pfade) vorgemerkte_schreiben(p, !zuletzt);
    const std::size_t geschrieben = vorher - liste.size();
    if (geschrieben > 0)
        zeile(geschrieben == 1 ? std::string("Verlauf nachgetragen: 1 Eintrag von vorhin.")
                               : format("Verlauf nachgetragen: %zu Einträge von vorhin.", geschrieben));
    if (zuletzt && !liste.empty()) {
        // The texts themselves are never printed: the output may go to the log file.
        zeile(format("%zu %s des Verlaufs %s verloren: Er ließ sich bis zum Ende nicht schreiben.", liste.size(),
                     liste.size() == 1 ? "Eintrag" : "Einträge", liste.size() == 1 ? "geht" : "gehen"));
        liste.clear();
    }
    return geschrieben;
}

Wert verlauf_lesen() {
    std::lock_guard lock(riegel());
    const fs::path pfad = VERLAUF();
    Wert antwort{{"eintraege", Wert::array()}};
    std::string text;
    try {
        text = datei_rest(datei_oeffnen(pfad, O_RDONLY | O_NOFOLLOW), pfad);
    } catch (const std::system_error& e) {
        if (e.code().value() == ENOENT) return antwort;
        antwort["hinweis"] = std::string("Der Verlauf ließ sich nicht lesen: ") + e.what();
        return antwort;
    } catch (const KeineDatei&) {
        antwort["hinweis"] = beiseitelegen(pfad);
        return antwort;
    }
    if (text.empty()) return antwort;  // made by a writer that did not get to write
    if (auto eintraege = eintraege_aus(text)) antwort["eintraege"] = std::move(*eintraege);
    else antwort["hinweis"] = beiseitelegen(pfad);
    return antwort;
}

bool verlauf_loeschen() {
    std::error_code ec;
    fs::remove(VERLAUF(), ec);
    if (ec) zeile("Der Verlauf ließ sich nicht löschen: " + ec.message());
    return !ec;
}

}  // namespace orvane
