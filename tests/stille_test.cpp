// The rules of the silence trimming on level courses, and the sum of what it saved.
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "dictation/stille.hpp"
#include "ledger/gespart.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane {
namespace {
namespace fs = std::filesystem;

// A recorder's frames at 16 kHz: 1024 samples, measured in quarters.
constexpr double RASTER = 1024.0 / 16000.0;
constexpr double FENSTER = RASTER / 4;

struct Laut {
    double von, bis, db;
};

// A level course of `sekunden` with a background at `grund` dB (wavering by up to 2 dB, as room
// noise does) and sounds over it; longer speech dips to the background between its words.
Pegelverlauf verlauf(double sekunden, double grund, const std::vector<Laut>& laute) {
    Pegelverlauf p;
    p.fenster = FENSTER;
    p.raster = RASTER;
    p.sekunden = sekunden;
    const auto n = static_cast<std::size_t>(std::ceil(sekunden / FENSTER));
    for (std::size_t i = 0; i < n; ++i) {
        const double t = (static_cast<double>(i) + 0.5) * FENSTER;
        double db = grund + 2.0 * std::sin(static_cast<double>(i) * 1.7);
        for (const Laut& l : laute)
            if (t >= l.von && t < l.bis) {
                // A word ends every half second; the speech itself ends with a word, not a pause.
                const bool wortpause = l.bis - l.von > 0.6 && std::fmod(t - l.von, 0.5) > 0.42 && t < l.bis - 0.1;
                db = wortpause ? grund + 3.0 : l.db - 4.0 * std::fabs(std::sin(t * 9.0));
            }
        p.db.push_back(db);
    }
    return p;
}

std::string monat_jetzt() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char p[16];
    std::strftime(p, sizeof p, "%Y-%m", &tm);
    return p;
}

bool auf_raster(double t) { return std::fabs(t / RASTER - std::round(t / RASTER)) < 1e-9; }

struct Fall {
    const char* name;
    Pegelverlauf pegel;
    Schnitt::Art art;
    double sprache_von = 0.0, sprache_bis = 0.0;  // the speech in it, for a trimmed case
};

TEST(Stille, RegelnAnPegelverlaeufen) {
    using A = Schnitt::Art;
    const Fall faelle[] = {
        {"nur Rauschen", verlauf(3.0, -60, {}), A::still},
        {"digitale Stille", verlauf(3.0, -160, {}), A::still},
        {"ein Tastenklick allein", verlauf(3.0, -60, {{0.05, 0.09, -8}}), A::still},
        {"Sprache in der Mitte", verlauf(5.0, -55, {{1.5, 3.5, -20}}), A::kuerzen, 1.5, 3.5},
        {"Sprache vom ersten Augenblick an", verlauf(4.0, -55, {{0.0, 2.0, -20}}), A::kuerzen, 0.0, 2.0},
        {"Sprache bis zum Loslassen", verlauf(4.0, -55, {{2.0, 4.0, -20}}), A::kuerzen, 2.0, 4.0},
        {"Sprache von Anfang bis Ende", verlauf(3.0, -50, {{0.1, 2.9, -20}}), A::ganz},
        {"laute Umgebung", verlauf(5.0, -32, {{1.5, 3.5, -10}}), A::kuerzen, 1.5, 3.5},
        {"leiser Sprecher im stillen Raum", verlauf(5.0, -78, {{1.5, 3.5, -55}}), A::kuerzen, 1.5, 3.5},
        {"Sprache in digitaler Stille", verlauf(5.0, -160, {{1.5, 3.5, -30}}), A::kuerzen, 1.5, 3.5},
        {"digitale Stille vor dem Raumrauschen", verlauf(5.0, -55, {{0.0, 0.6, -160}, {2.0, 3.5, -22}}), A::kuerzen,
         2.0, 3.5},
        {"Klick beim Drücken, Sprache später", verlauf(4.5, -60, {{0.05, 0.09, -8}, {2.0, 3.0, -20}}), A::kuerzen,
         2.0, 3.0},
        {"zwei Sätze mit Pause", verlauf(7.0, -60, {{1.5, 2.5, -20}, {4.0, 5.5, -22}}), A::kuerzen, 1.5, 5.5},
        {"kurzes Wort am Anfang: Mindestlänge", verlauf(2.0, -60, {{0.0, 0.12, -20}}), A::kuerzen, 0.0, 0.12},
        {"kurzes Wort in der Mitte", verlauf(3.0, -60, {{1.4, 1.52, -20}}), A::kuerzen, 1.4, 1.52},
        {"kaum etwas abzuschneiden", verlauf(2.2, -60, {{0.35, 1.8, -20}}), A::ganz},
        {"keine Pegel", Pegelverlauf{}, A::ganz},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        const Schnitt s = schnitt_finden(f.pegel);
        ASSERT_EQ(s.art, f.art);
        if (s.art != A::kuerzen) continue;
        const double dauer = f.pegel.sekunden;
        EXPECT_TRUE(s.von == 0.0 || s.von <= f.sprache_von - 0.24) << s.von << " cuts into the speech";
        EXPECT_TRUE(s.bis == dauer || s.bis >= f.sprache_bis + 0.24) << s.bis << " cuts into the speech";
        EXPECT_GE(s.von, std::max(0.0, f.sprache_von - 0.4)) << "about 0.3 s kept before";
        EXPECT_LE(s.bis, std::min(dauer, f.sprache_bis + 0.4)) << "about 0.3 s kept after";
        EXPECT_GE(s.bis - s.von, 0.4) << "never below the minimum";
        EXPECT_LT(s.bis - s.von, dauer - 0.15) << "something is cut";
        EXPECT_TRUE(auf_raster(s.von)) << s.von;
        EXPECT_TRUE(auf_raster(s.bis) || s.bis == dauer) << s.bis;
    }
}

// A recording's quiet first syllable a little under the rest: the margin keeps it.
TEST(Stille, LeiserAnfangBleibtImRand) {
    const Pegelverlauf p = verlauf(5.0, -60, {{1.3, 1.5, -47}, {1.5, 3.0, -20}});
    const Schnitt s = schnitt_finden(p);
    ASSERT_EQ(s.art, Schnitt::Art::kuerzen);
    EXPECT_LE(s.von, 1.3);
    EXPECT_GE(s.bis, 3.24);
}

TEST(Stille, EinstellungIstVorgabeAn) {
    test::TempHeim heim;
    EXPECT_TRUE(konfig_wahr(konfig(), "stille_kuerzen"));
    EXPECT_FALSE(einstellungen_pruefen(Wert{{"stille_kuerzen", false}}).has_value());
    EXPECT_TRUE(einstellungen_pruefen(Wert{{"stille_kuerzen", "nein"}}).has_value());
}

// Without the sound library (the core alone) nothing is measured: the recording goes as it is.
TEST(Stille, OhneTonbibliothekGehtDieAufnahmeUngekuerzt) {
    test::TempHeim heim;
    const fs::path a = heim.pfad() / "sprechwerk-1.m4a";
    test::datei_schreiben(a, "x");
    const Zuschnitt z = zuschneiden(a);
    EXPECT_FALSE(z.still);
    EXPECT_EQ(z.senden, a);
    EXPECT_EQ(z.gespart, 0.0);
    EXPECT_EQ(z.hinweis, "");
}

// The recorder's levels kept for a recording are taken by its trimming once.
TEST(Stille, GemerktePegelGeltenEinmal) {
    const fs::path a = "/irgendwo/sprechwerk-5.m4a";
    EXPECT_FALSE(gemerkte_pegel(a).has_value());
    const Pegelverlauf p = verlauf(2.0, -60, {{0.5, 1.5, -20}});
    pegel_merken(a, p);
    pegel_merken("/irgendwo/sprechwerk-6.m4a", Pegelverlauf{});  // nothing measured, nothing kept
    const auto zurueck = gemerkte_pegel(a);
    ASSERT_TRUE(zurueck.has_value());
    EXPECT_EQ(zurueck->db, p.db);
    EXPECT_EQ(zurueck->sekunden, p.sekunden);
    EXPECT_FALSE(gemerkte_pegel(a).has_value());
    EXPECT_FALSE(gemerkte_pegel("/irgendwo/sprechwerk-6.m4a").has_value());
}

TEST(Gespart, SummeFuerMonatUndAlleZeit) {
    test::TempHeim heim;
    EXPECT_EQ(gespart_stand(), (Wert{{"monat_sekunden", 0.0}, {"gesamt_sekunden", 0.0}}));
    gespart_addieren(12.5);
    gespart_addieren(7.5);
    gespart_addieren(0.0);
    EXPECT_EQ(gespart_stand(), (Wert{{"monat_sekunden", 20.0}, {"gesamt_sekunden", 20.0}}));
    EXPECT_EQ(fs::status(GESPART()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(test::datei_lesen(LOG()).empty()) << "the ledger is not touched";

    // A month that has ended counts for all time only.
    test::datei_schreiben(GESPART(), R"({"monat": "1999-01", "monat_sekunden": 50, "gesamt_sekunden": 80})");
    EXPECT_EQ(gespart_stand(), (Wert{{"monat_sekunden", 0.0}, {"gesamt_sekunden", 80.0}}));
    gespart_addieren(10);
    EXPECT_EQ(gespart_stand(), (Wert{{"monat_sekunden", 10.0}, {"gesamt_sekunden", 90.0}}));
    EXPECT_NE(test::datei_lesen(GESPART()).find("\"monat\":\"" + monat_jetzt() + "\""), std::string::npos);

    // A sum written over a longer one and not yet cut to length (the process ended in between)
    // counts; the next sum leaves one line.
    const std::string lang = R"({"monat": "1999-01", "monat_sekunden": 1234567.25, "gesamt_sekunden": 7654321.5})";
    const std::string kurz = R"({"monat":")" + monat_jetzt() + R"(","monat_sekunden":4,"gesamt_sekunden":6})" + "\n";
    test::datei_schreiben(GESPART(), kurz + lang.substr(kurz.size()) + "\n");
    EXPECT_EQ(gespart_stand(), (Wert{{"monat_sekunden", 4.0}, {"gesamt_sekunden", 6.0}}));
    test::datei_schreiben(GESPART(), lang + "\n");
    gespart_addieren(1);
    const std::string neu = test::datei_lesen(GESPART());
    EXPECT_EQ(neu.find('\n'), neu.size() - 1) << neu;
    EXPECT_EQ(gespart_stand(), (Wert{{"monat_sekunden", 1.0}, {"gesamt_sekunden", 7654322.5}}));

    // A damaged file counts 0 and is replaced by the next sum.
    test::datei_schreiben(GESPART(), "{kaputt");
    EXPECT_EQ(gespart_stand(), (Wert{{"monat_sekunden", 0.0}, {"gesamt_sekunden", 0.0}}));
    gespart_addieren(3);
    EXPECT_EQ(gespart_stand(), (Wert{{"monat_sekunden", 3.0}, {"gesamt_sekunden", 3.0}}));
}

}  // namespace
}  // namespace orvane
