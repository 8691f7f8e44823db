#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "ledger/verbrauch.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>

namespace orvane {
namespace {

using test::datei_lesen;
using test::datei_schreiben;

using test::ausgabe_von;

std::string heute(const char* muster) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char p[32];
    std::strftime(p, sizeof p, muster, &tm);
    return p;
}

TEST(Kosten, PreiseJeMinuteUndToken) {
    EXPECT_NEAR(kosten(60, {}), 0.003, 1e-9);
    EXPECT_EQ(kosten(0, {1000000, std::nullopt}), 1.5);
    EXPECT_EQ(kosten(0, {std::nullopt, 1000000}), 7.5);
    EXPECT_NEAR(kosten(9, {40, 12}), 0.0006, 1e-12);
    EXPECT_LT(kosten(30, {}), kosten(60, {}));
    EXPECT_GT(kosten(60, {99, 99}), kosten(60, {}));
    EXPECT_GT(kosten(0, {1000, 100}), 0.0);
}

TEST(Zeitzeile, MitKommaUndNieNegativ) {
    EXPECT_EQ(zeitzeile(std::nullopt, 3.0), "");
    EXPECT_EQ(zeitzeile(2.7), " · 2,7 s gewartet");
    EXPECT_EQ(zeitzeile(2.0, 0.0), " · 2,0 s gewartet");
    EXPECT_EQ(zeitzeile(8.0, 1.3), " · 8,0 s gewartet (1,3 s beim Dienst, 6,7 s unterwegs)");
    EXPECT_EQ(zeitzeile(1.2, 1.4), " · 1,2 s gewartet (1,4 s beim Dienst, 0,0 s unterwegs)");
}

TEST(Notiere, HaengtEineZeileAnUndZeigtSieMitKomma) {
    test::TempHeim heim;
    datei_schreiben(LOG(), "2020-01-01T10:00:00\t60\t0\t0\t0.003000\t5\n");
    const std::string aus = ausgabe_von([] { notiere(9.7, {40, 12}, 2, 2.0); });
    EXPECT_EQ(aus, "9 s · 2 Wörter · 0,0006 $ · 2,0 s gewartet\n");
    const std::string inhalt = datei_lesen(LOG());
    EXPECT_TRUE(std::regex_match(inhalt, std::regex("2020-01-01T10:00:00\t60\t0\t0\t0.003000\t5\n" + heute("%Y-%m-%d") +
                                                    "T\\d\\d:\\d\\d:\\d\\d\t9\t40\t12\t0.000635\t2\n")))
        << inhalt;
    EXPECT_EQ(ausgabe_von([] { notiere(3, {}); }), "3 s · 0 Wörter · 0,0002 $\n");
    EXPECT_TRUE(datei_lesen(LOG()).ends_with("\t3\t0\t0\t0.000150\t0\n"));
}

// A ledger that cannot be written loses no line: it is kept, said to be pending, and written once
// when the ledger can be written again.
TEST(Notiere, UnschreibbareListeMerktDieZeileVorUndTraegtSieEinmalNach) {
    test::TempHeim heim;
    const std::filesystem::path liste = heim.pfad() / "fehlt" / "verbrauch.tsv";
    LOG_ersetzen(liste);
    std::string aus = ausgabe_von([] { EXPECT_NO_THROW(notiere(9, {})); });
    EXPECT_TRUE(aus.starts_with("9 s · 0 Wörter · 0,0004 $ — noch nicht in der Verbrauchsliste (")) << aus;
    EXPECT_TRUE(aus.ends_with("), wird nachgetragen.\n")) << aus;
    EXPECT_EQ(verbrauch_vorgemerkt(), 1u);
    EXPECT_EQ(verbrauch_nachtragen(), 0u);

    std::filesystem::create_directories(liste.parent_path());
    EXPECT_EQ(verbrauch_nachtragen(), 1u);
    EXPECT_EQ(verbrauch_nachtragen(), 0u);
    EXPECT_EQ(verbrauch_vorgemerkt(), 0u);
    EXPECT_TRUE(std::regex_match(datei_lesen(liste), std::regex("[0-9T:-]+\t9\t0\t0\t0\\.000450\t0\n")))
        << datei_lesen(liste);
}

// Whatever the ledger ends with, the new record stands on a line of its own and both are counted.
TEST(Notiere, SatzBeginntImmerAufEigenerZeile) {
    const std::string zeile = "2020-01-01T10:00:00\t60\t0\t0\t0.003000\t5";
    const std::pair<std::string, std::string> faelle[] = {
        {"-", ""}, {"", ""}, {zeile + "\n", zeile + "\n"}, {zeile, zeile + "\n"}, {zeile + "\r", zeile + "\r\n"}};
    for (const auto& [vorher, davor] : faelle) {
        test::TempHeim heim;
        if (vorher != "-") datei_schreiben(LOG(), vorher);
        ausgabe_von([] { notiere(9.7, {40, 12}, 2); });
        const std::string inhalt = datei_lesen(LOG());
        ASSERT_TRUE(inhalt.starts_with(davor)) << inhalt;
        EXPECT_TRUE(std::regex_match(inhalt.substr(davor.size()), std::regex(heute("%Y-%m-%d") +
                                                        "T\\d\\d:\\d\\d:\\d\\d\t9\t40\t12\t0.000635\t2\n")))
            << inhalt;
        EXPECT_EQ(monatsverbrauch()["gesamt"]["sprechwerke"], davor.empty() ? 1 : 2) << inhalt;
    }
}

TEST(Woerter, ZaehltLaeufeOhneLeerraum) {
    EXPECT_EQ(woerter_zaehlen(""), 0u);
    EXPECT_EQ(woerter_zaehlen("  Hallo\tWelt,\n wie  geht's? "), 4u);
}

TEST(Monatsverbrauch, SummiertMonatTagUndGesamtInEinemDurchgang) {
    test::TempHeim heim;
    const std::string erster = heute("%Y-%m-01");
    datei_schreiben(LOG(), erster + "T09:00:00\t36000\t0\t0\t1.800000\t900\n" + erster +
                               "T10:00:00\t3600\t0\t0\t0.180000\t100\n"
                               "2020-01-01T10:00:00\t99999\t0\t0\t9.990000\t50\n"
                               "2020-01-02T10:00:00\t60\t\t\t0.003000\n");
    const Wert v = monatsverbrauch();
    EXPECT_EQ(v["sprechwerke"], 2);
    EXPECT_EQ(v["sekunden"], 39600.0);
    EXPECT_NEAR(v["kosten_usd"].get<double>(), 1.98, 1e-9);
    EXPECT_EQ(v["kontingent_sekunden"], 36000.0);
    EXPECT_EQ(v["ueber_sekunden"], 3600.0);
    EXPECT_EQ(v["woerter"], 1000);
    EXPECT_EQ(v["gesamt"]["sprechwerke"], 4);
    EXPECT_EQ(v["gesamt"]["woerter"], 1050);
    std::vector<std::string> reihenfolge;
    for (const auto& [name, _] : v.items()) reihenfolge.push_back(name);
    EXPECT_EQ(reihenfolge, (std::vector<std::string>{"sekunden", "kosten_usd", "sprechwerke", "woerter", "token_ein",
                                                     "token_aus", "kontingent_sekunden", "ueber_sekunden", "heute",
                                                     "gesamt"}));
}

TEST(Monatsverbrauch, HeuteUndUebersprungeneZeilen) {
    test::TempHeim heim;
    konfig_aendern("kontingent_stunden", 1.0);
    const std::string jetzt = heute("%Y-%m-%dT%H:%M:%S");
    datei_schreiben(LOG(), "Zeit\tSekunden\tEin\tAus\tKosten\tWoerter\n"
                           "\n   \n" +
                               jetzt + "\t30\t40\t12\t0.010000\t7\n" + jetzt + "\t90\n" + jetzt +
                               "\t30\t1\t2\t0.010000");
    const Wert v = monatsverbrauch();
    EXPECT_EQ(v["heute"]["sprechwerke"], 2);
    EXPECT_EQ(v["heute"]["token_ein"], 41);
    EXPECT_EQ(v["heute"]["token_aus"], 14);
    EXPECT_EQ(v["heute"]["woerter"], 7);
    EXPECT_EQ(v["gesamt"]["sprechwerke"], 2);
    EXPECT_EQ(v["kontingent_sekunden"], 3600.0);
    EXPECT_EQ(v["ueber_sekunden"], 0.0);
}

// A broken line is named and not counted; the lines around it still are, so the page keeps its
// figures and its form.
TEST(Monatsverbrauch, OhneListeNullenUndKaputteZeileWirdGenanntNichtGezaehlt) {
    test::TempHeim heim;
    Wert v = monatsverbrauch();
    EXPECT_EQ(v["gesamt"]["sprechwerke"], 0);
    EXPECT_EQ(v["ueber_sekunden"], 0.0);
    EXPECT_FALSE(v.contains("kaputt"));
    datei_schreiben(LOG(), "2024-01-01T10:00:00\t12\t3\t0\t0.1\t1\n"
                           "2024-01-01T10:01:00\tneun\t0\t0\t0.1\t1\n"
                           "2024-01-01T10:02:00\t8\t2\t0\t0.1\t1\n");
    v = monatsverbrauch();
    EXPECT_EQ(v["kaputt"], "Zeile 2 der Verbrauchsliste ist kaputt: „neun\" ist keine Zahl");
    EXPECT_EQ(v["gesamt"]["sprechwerke"], 2);
    EXPECT_EQ(v["gesamt"]["sekunden"], 20.0);
}

// Counts each of which fits a whole number, but not their sum: the sums stay at the largest
// number instead of wrapping round to negative nonsense.
TEST(Monatsverbrauch, UebergrosseZaehlerLaufenNichtUm) {
    test::TempHeim heim;
    const std::string zeile = "2020-01-01T10:00:00\t1\t9223372036854775807\t9223372036854775807\t0.1\t"
                              "9223372036854775807\n";
    datei_schreiben(LOG(), zeile + zeile);
    const Wert g = monatsverbrauch()["gesamt"];
    for (const char* feld : {"woerter", "token_ein", "token_aus"})
        EXPECT_EQ(g[feld].get<long long>(), std::numeric_limits<long long>::max()) << feld;
}

// The sums kept between requests equal a fresh read of the whole ledger after every kind of change:
// appended lines, a last line still without its end, a file cut short, replaced or rewritten in
// place, a broken line, a file removed.
TEST(Verbrauchsleser, NachJederAenderungWieEinFrischesLesen) {
    namespace fs = std::filesystem;
    test::TempHeim heim;
    const fs::path p = LOG();
    const std::string tag = heute("%Y-%m-%d");
    const auto zeile = [](const std::string& t, int sek, int woerter) {
        return t + "T10:00:00\t" + std::to_string(sek) + "\t1\t2\t0.001234\t" + std::to_string(woerter) + "\n";
    };
    const auto mal = [](const std::string& z, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += z;
        return s;
    };
    const auto anhaengen = [&](const std::string& text) { std::ofstream(p, std::ios::binary | std::ios::app) << text; };
    const auto umschreiben = [&](const std::string& text) { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; };
    const auto ersetzen = [&](const std::string& text) {
        std::ofstream(p.string() + ".neu", std::ios::binary) << text;
        fs::rename(p.string() + ".neu", p);
    };
    const std::string alt = zeile("2020-01-01", 60, 5);
    const struct {
        const char* name;
        std::function<void()> tun;
        long long diktate;
        double heute_sek;
        long long heute_woerter;
        std::string kaputt = "";
    } schritte[] = {
        {"erste Zeilen", [&] { anhaengen(zeile(tag, 90, 12) + alt + zeile(tag, 30, 4)); }, 3, 120, 16},
        {"angehängt", [&] { anhaengen(zeile(tag, 30, 4)); }, 4, 150, 20},
        {"letzte Zeile ohne Zeilenende", [&] { anhaengen(tag + "T11:00:00\t20\t0\t0\t0.001"); }, 5, 170, 20},
        {"ihr Ende kommt", [&] { anhaengen("000\t9\n"); }, 5, 170, 29},
        {"eine halbe Zeile", [&] { anhaengen(tag + "T12:00:00\t4"); }, 5, 170, 29},
        {"ihr Rest", [&] { anhaengen("0\t0\t0\t0.002\t3\n"); }, 6, 210, 32},
        {"gekürzt", [&] { umschreiben(alt); }, 1, 0, 0},
        {"ersetzt, länger", [&] { ersetzen(mal(zeile(tag, 10, 1), 5)); }, 5, 50, 5},
        {"ersetzt, gleich lang", [&] { ersetzen(mal(zeile(tag, 20, 2), 5)); }, 5, 100, 10},
        {"an Ort und Stelle gleich lang umgeschrieben", [&] { umschreiben(mal(zeile(tag, 30, 3), 5)); }, 5, 150, 15},
        {"kaputte Zeile", [&] { anhaengen("2024-01-01T10:00:00\tneun\t0\t0\t0.1\t1\n"); }, 5, 150, 15,
         "Zeile 6 der Verbrauchsliste ist kaputt: „neun\" ist keine Zahl"},
        {"danach angehängt", [&] { anhaengen(zeile(tag, 5, 1)); }, 6, 155, 16,
         "Zeile 6 der Verbrauchsliste ist kaputt: „neun\" ist keine Zahl"},
        {"heil ersetzt", [&] { ersetzen(alt + zeile(tag, 60, 6)); }, 2, 60, 6},
        {"gelöscht", [&] { fs::remove(p); }, 0, 0, 0},
        {"neu angelegt", [&] { anhaengen(zeile(tag, 5, 1)); }, 1, 5, 1},
    };
    Verbrauchsleser bleibend;
    for (const auto& s : schritte) {
        SCOPED_TRACE(s.name);
        s.tun();
        Verbrauchsleser frisch;
        const Wert v = bleibend.verbrauch(p, 3600.0);
        EXPECT_EQ(v, frisch.verbrauch(p, 3600.0));
        EXPECT_EQ(bleibend.tage(p, 30), frisch.tage(p, 30));
        EXPECT_EQ(v["gesamt"]["sprechwerke"], s.diktate);
        EXPECT_EQ(v["heute"]["sekunden"], s.heute_sek);
        EXPECT_EQ(v["heute"]["woerter"], s.heute_woerter);
        EXPECT_EQ(v.value("kaputt", ""), s.kaputt);
    }
}

struct BilanzFall {
    const char* name;
    std::string inhalt;  // ledger content; "-" for no ledger
    int status;
    std::string aus, fehler;
};

TEST(Kosten, BefehlZeigtDieBilanz) {
    const std::string jetzt = heute("%Y-%m-%dT%H:%M:%S");
    const std::string riesig = "2020-01-01T10:00:00\t9223372036854775807\t0\t0\t0.100000\t1\n";
    const BilanzFall faelle[] = {
        {"ohne Liste", "-", 1, "", "Noch nichts diktiert.\n"},
        {"nur Leerzeilen", "\n  \n\t\n", 1, "", "Noch nichts diktiert.\n"},
        {"gemischt",
         "2020-01-01T10:00:00\t120\t0\t0\t0.006000\t20\n"
         "19-01-01\t60\t0\t0\t0.003000\n" +
             jetzt + "\t30\t5\t5\t0.011000\t3\n" + jetzt + "\t9\n",
         0,
         "3 Sprechwerke, 3.5 Minuten Audio, 0.02 USD gesamt\nheute: 1 Sprechwerke, 0.01 USD\n"
         "Schnitt: 0.67 ct pro Sprechwerk\n",
         ""},
        {"kaputte Zahl", "2020-01-01T10:00:00\tzehn\t0\t0\t0.1\n", 1, "",
         "Zeile 1 der Verbrauchsliste ist kaputt: „zehn\" ist keine Zahl\n"},
        // Each figure fits a whole number, their sum does not: it must not wrap round to nonsense.
        {"riesige Sekunden", riesig + riesig, 0,
         "2 Sprechwerke, 307445734561825856.0 Minuten Audio, 0.20 USD gesamt\nheute: 0 Sprechwerke, 0.00 USD\n"
         "Schnitt: 10.00 ct pro Sprechwerk\n",
         ""},
    };
    for (const auto& f : faelle) {
        test::TempHeim heim;
        if (f.inhalt != "-") datei_schreiben(LOG(), f.inhalt);
        const auto l = test::sprechwerk({"--kosten"});
        EXPECT_EQ(l.status, f.status) << f.name;
        EXPECT_EQ(l.aus, f.aus) << f.name;
        EXPECT_EQ(l.fehler, f.fehler) << f.name;
    }
}

}  // namespace
}  // namespace orvane
