#include "dictation/stille.hpp"

#include "basis/ausgabe.hpp"
#include "basis/datei.hpp"
#include "basis/konfig.hpp"
#include "dictation/sprechwerk.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace orvane {
namespace fs = std::filesystem;

namespace {

// Levels below this are digital silence: a recording of zeros has no background to measure.
constexpr double BODEN_DB = -100.0;
constexpr double HINTERGRUND_ANTEIL = 0.1;
// A stretch this far above the background is loud.
constexpr double LAUT_UEBER_DB = 10.0;
// Loud stretches closer than this belong to one sound.
constexpr double LUECKE = 0.3;
// A sound is speech from this much loud time on; a key click or a knock is shorter.
constexpr double SPRACHE_MINDESTENS = 0.1;
// Less than this at an end is not worth a new file.
constexpr double KUERZEN_AB = 0.2;

// The background: the level that a tenth of the stretches stay under. Digital silence (a sound
// server's input before any sound reaches it) is no background to measure against, unless it is
// most of the recording.
double hintergrund(const std::vector<double>& db) {
    std::vector<double> ton;
    for (double x : db)
        if (x > BODEN_DB) ton.push_back(x);
    if (ton.size() * 2 < db.size()) return BODEN_DB;
    const auto n = static_cast<std::ptrdiff_t>(std::floor(HINTERGRUND_ANTEIL * static_cast<double>(ton.size() - 1)));
    std::nth_element(ton.begin(), ton.begin() + n, ton.end());
    return ton[static_cast<std::size_t>(n)];
}

// First and last stretch (as indices, the last one past) of the sounds long enough to be speech.
struct Spanne {
    std::size_t von = 0, bis = 0;
};

std::vector<Spanne> sprachstuecke(const std::vector<double>& db, double schwelle, double fenster) {
    const auto luecke = static_cast<std::size_t>(std::ceil(LUECKE / fenster));
    const auto mindestens = static_cast<std::size_t>(std::ceil(SPRACHE_MINDESTENS / fenster));
    std::vector<Spanne> stuecke;
    std::size_t laut_darin = 0;
    auto abschliessen = [&] {
        if (!stuecke.empty() && laut_darin < mindestens) stuecke.pop_back();
        laut_darin = 0;
    };
    for (std::size_t i = 0; i < db.size(); ++i) {
        if (db[i] < schwelle) continue;
        if (stuecke.empty() || laut_darin == 0 || i - stuecke.back().bis > luecke) {
            abschliessen();
            stuecke.push_back({i, i + 1});
        }
        stuecke.back().bis = i + 1;
        ++laut_darin;
    }
    abschliessen();
    return stuecke;
}

// A cut on the frame grid: the boundary nearest to `ziel` that lies no closer to the speech than
// `grenze` (before it at the front, after it at the back).
double auf_raster(double ziel, double raster, double grenze, bool vorn) {
    if (raster <= 0.0) return ziel;
    double t = std::round(ziel / raster) * raster;
    if (vorn) {
        while (t > grenze) t -= raster;
    } else {
        while (t < grenze) t += raster;
    }
    return t;
}

constexpr std::string_view PEGEL_KOPF = "orvane-pegel 1";

fs::path pegel_datei(const fs::path& aufnahme) { return fs::path(aufnahme).replace_extension(".pegel"); }

// A finite number in [von, bis], read whole from `wort`.
std::optional<double> zahl_aus(const std::string& wort, double von, double bis) {
    char* ende = nullptr;
    const double x = std::strtod(wort.c_str(), &ende);
    if (wort.empty() || *ende != '\0' || !std::isfinite(x) || x < von || x > bis) return std::nullopt;
    return x;
}

}  // namespace

void pegel_ablegen(const fs::path& aufnahme, const Pegelverlauf& p) {
    if (p.db.empty() || !(p.fenster > 0.0)) return;
    std::string text = format("%s\n%.9g %.9g %.9g\n", std::string(PEGEL_KOPF).c_str(), p.fenster, p.raster, p.sekunden);
    for (double db : p.db) text += format("%.2f\n", std::max(db, -160.0));
    try {
        privat_schreiben(pegel_datei(aufnahme), text);
    } catch (const std::exception&) {
        std::error_code ec;
        fs::remove(pegel_datei(aufnahme), ec);  // the levels are then read from the audio
    }
}

std::optional<Pegelverlauf> abgelegte_pegel(const fs::path& aufnahme) {
    std::string text;
    try {
        const fs::path datei = pegel_datei(aufnahme);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(datei, ec))) return std::nullopt;
        text = datei_rest(datei_oeffnen(datei, O_RDONLY | O_NOFOLLOW), datei);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::istringstream ein(text);
    std::string kopf, fenster, raster, sekunden;
    if (!std::getline(ein, kopf) || kopf != PEGEL_KOPF || !(ein >> fenster >> raster >> sekunden)) return std::nullopt;
    Pegelverlauf p;
    const auto f = zahl_aus(fenster, 1e-4, 1.0), r = zahl_aus(raster, 0.0, 1.0), s = zahl_aus(sekunden, 0.0, 1e7);
    if (!f || !r || !s) return std::nullopt;
    p.fenster = *f;
    p.raster = *r;
    p.sekunden = *s;
    for (std::string wort; ein >> wort;) {
        const auto db = zahl_aus(wort, -160.0, 10.0);
        if (!db) return std::nullopt;
        p.db.push_back(*db);
    }
    // The levels must cover the recording: a file of another recording under the name does not.
    const double abgedeckt = static_cast<double>(p.db.size()) * p.fenster;
    if (p.db.empty() || abgedeckt < p.sekunden - 1e-6 || abgedeckt > p.sekunden + p.fenster + 1e-6) return std::nullopt;
    return p;
}

Schnitt schnitt_finden(const Pegelverlauf& p) {
    if (p.db.empty() || !(p.fenster > 0.0) || !(p.sekunden > 0.0)) return {};
    const double schwelle = hintergrund(p.db) + LAUT_UEBER_DB;
    const auto stuecke = sprachstuecke(p.db, schwelle, p.fenster);
    if (stuecke.empty()) return {Schnitt::Art::still, 0.0, 0.0};
    const double anfang = static_cast<double>(stuecke.front().von) * p.fenster;
    const double ende = std::min(p.sekunden, static_cast<double>(stuecke.back().bis) * p.fenster);
    double von = std::max(0.0, auf_raster(anfang - STILLE_RAND, p.raster, anfang - STILLE_RAND * 0.8, true));
    double bis = std::min(p.sekunden, auf_raster(ende + STILLE_RAND, p.raster, ende + STILLE_RAND * 0.8, false));
    // Never less than the recording's minimum: what is missing comes from both sides alike.
    if (bis - von < MIN_SEKUNDEN) {
        bis = std::min(p.sekunden, std::max(bis, (von + bis + MIN_SEKUNDEN) / 2));
        von = std::max(0.0, std::min(von, bis - MIN_SEKUNDEN));
        bis = std::min(p.sekunden, std::max(bis, von + MIN_SEKUNDEN));
        if (p.raster > 0.0) {
            von = std::floor(von / p.raster) * p.raster;
            bis = std::min(p.sekunden, std::ceil(bis / p.raster) * p.raster);
        }
    }
    if (von < KUERZEN_AB) von = 0.0;
    if (p.sekunden - bis < KUERZEN_AB) bis = p.sekunden;
    if (von == 0.0 && bis == p.sekunden) return {};
    return {Schnitt::Art::kuerzen, von, bis};
}

Zuschnitt zuschneiden(const fs::path& aufnahme) {
    Zuschnitt z(aufnahme);
    if (!konfig_wahr(konfig(), "stille_kuerzen")) return z;
    // The recorder's own measurement when it is kept; else the audio is decoded.
    auto abgelegt = abgelegte_pegel(aufnahme);
    const Pegelverlauf p = abgelegt ? std::move(*abgelegt) : aufnahme_pegel(aufnahme);
    if (!p.fehler.empty()) {
        z.hinweis = "Pegel nicht lesbar (" + p.fehler + ") — die Aufnahme geht ungekürzt.";
        return z;
    }
    const Schnitt s = schnitt_finden(p);
    if (s.art == Schnitt::Art::still) {
        z.still = true;
        z.senden.clear();
        z.gespart = p.sekunden;
        return z;
    }
    if (s.art == Schnitt::Art::ganz) return z;
    // A side file of the recording: should the process die while it is sent, it goes with it.
    const fs::path kopie = fs::path(aufnahme).replace_extension(".kurz");
    const AufnahmeFertig f = aufnahme_ausschneiden(aufnahme, kopie, s.von, s.bis);
    if (f.art != AufnahmeFertig::Art::fertig) {
        std::error_code ec;
        fs::remove(kopie, ec);
        z.hinweis = "Kürzen ging nicht (" + f.fehler + ") — die Aufnahme geht ungekürzt.";
        return z;
    }
    z.kopie_senden(kopie);
    z.gespart = std::max(0.0, p.sekunden - f.sekunden);
    return z;
}

void nachreichen_gekuerzt() { nachreichen(zuschneiden); }

}  // namespace orvane
