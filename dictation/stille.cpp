#include "dictation/stille.hpp"

#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "dictation/sprechwerk.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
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

struct Gemerkt {
    std::mutex m;
    std::map<fs::path, Pegelverlauf> pegel;
};

Gemerkt& gemerkt() {
    static Gemerkt g;
    return g;
}

}  // namespace

void pegel_merken(const fs::path& aufnahme, Pegelverlauf pegel) {
    if (pegel.db.empty()) return;
    std::lock_guard lock(gemerkt().m);
    gemerkt().pegel[aufnahme] = std::move(pegel);
}

std::optional<Pegelverlauf> gemerkte_pegel(const fs::path& aufnahme) {
    std::lock_guard lock(gemerkt().m);
    auto knoten = gemerkt().pegel.extract(aufnahme);
    if (!knoten) return std::nullopt;
    return std::move(knoten.mapped());
}

fs::path GEKUERZT() { return AUFNAHMEN().parent_path() / ("gekuerzt-" + daten_kennung()); }

void gekuerzte_aufraeumen() {
    std::error_code ec;
    for (fs::directory_iterator it(GEKUERZT(), ec), ende; !ec && it != ende; it.increment(ec)) {
        std::error_code egal;
        fs::remove(it->path(), egal);
    }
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
    return zuschneiden_wenn(aufnahme, konfig_wahr(konfig(), "stille_kuerzen"));
}

Zuschnitt zuschneiden_wenn(const fs::path& aufnahme, bool kuerzen) {
    Zuschnitt z(aufnahme);
    if (!kuerzen) return z;
    // The recorder's own measurement when it is kept; else the audio is decoded.
    auto abgelegt = gemerkte_pegel(aufnahme);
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
    const fs::path kopie = GEKUERZT() / aufnahme.filename();
    try {
        privater_ordner(GEKUERZT());
    } catch (const std::exception&) {
        // the writer names the folder it cannot write into
    }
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
