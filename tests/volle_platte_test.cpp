// A full disk, as a file size limit stands in for it here (root ignores permissions, and no test
// may fill a real disk): the page's save says why and the stored settings stay as they were, a
// recording that cannot be kept stays for the next start, and a billed dictation's ledger line and
// history entry are written once there is room again.
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "fenster/steuerung.hpp"
#include "ledger/verbrauch.hpp"
#include "ledger/verlauf.hpp"
#include "tests/hilfe/dateigrenze.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane {
namespace {
namespace fs = std::filesystem;

using test::Dateigrenze;

TEST(VollePlatte, SpeichernDerSeiteNenntDenGrundUndLaesstDieDatei) {
    test::TempHeim heim;
    konfig_speichern(Wert{{"server", "https://dienst.example"}, {"server_token", "geheim"}});
    const std::string vorher = test::datei_lesen(KONFIG());
    const Steuerung s(4711, "tok");
    Anfrage a;
    a.methode = "POST";
    a.ziel = "/api/einstellungen?t=tok";
    a.kopf = {{"Host", "127.0.0.1:4711"}, {"Content-Type", "application/json"}};
    a.koerper = json_schreiben(Wert{{"server", "https://dienst.example"}, {"server_token", "geheim"},
                                    {"stil", std::string(300, 'x')}});
    Steuerantwort r;
    {
        Dateigrenze grenze(64);
        r = s.beantworten(a);
    }
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.koerper.find("Einstellungen ließen sich nicht speichern: "), std::string::npos) << r.koerper;
    EXPECT_EQ(test::datei_lesen(KONFIG()), vorher);
    EXPECT_FALSE(fs::exists(DATEN() / "einstellungen.json.neu"));
}

// A ledger line and a history entry that the full disk refused are kept, and the line says so;
// they are written at the next chance, once each and in order: with the next dictation, by the
// periodic retry, or, still refused at the end of the process, printed (the ledger line whole,
// for the user to add; the history never shows its texts in the output).
TEST(VollePlatte, VerbrauchszeileUndVerlaufWerdenNachgetragen) {
    enum class Chance { naechstes_diktat, wiederholung, ende_ohne_platz };
    for (const Chance chance : {Chance::naechstes_diktat, Chance::wiederholung, Chance::ende_ohne_platz}) {
        SCOPED_TRACE(static_cast<int>(chance));
        test::TempHeim heim;
        konfig_speichern(Wert{{"server", "https://dienst.example"}, {"server_token", "geheim"}});
        std::string frueher;
        for (int i = 0; i < 100; ++i) frueher += "2020-01-01T10:00:00\t60\t0\t0\t0.003000\t7\n";
        test::datei_schreiben(LOG(), frueher);
        const std::string alt(5000, 'a');  // a history larger than the ledger
        verlauf_notieren(alt, Ablage::eingefuegt);
        std::string aus;
        {
            // Not one byte more for the ledger, nor a new history: the disk is full (the output,
            // captured in a file, stays below the limit).
            Dateigrenze grenze(frueher.size());
            aus = test::ausgabe_von([] {
                notiere(9.7, Nutzung{}, 2, 2.0);
                verlauf_notieren("Erster Text", Ablage::eingefuegt);
            });
            EXPECT_EQ(test::datei_lesen(LOG()), frueher);
            if (chance == Chance::ende_ohne_platz)
                aus += test::ausgabe_von([] {
                    verbrauch_nachtragen(true);
                    verlauf_nachtragen(true);
                });
        }
        EXPECT_NE(aus.find("9 s · 2 Wörter · 0,0005 $ · 2,0 s gewartet — noch nicht in der Verbrauchsliste ("),
                  std::string::npos) << aus;
        EXPECT_NE(aus.find("), wird nachgetragen.\n"), std::string::npos) << aus;
        EXPECT_NE(aus.find("Der Verlauf ließ sich nicht schreiben: "), std::string::npos) << aus;
        EXPECT_NE(aus.find(" — 1 Eintrag wird nachgetragen.\n"), std::string::npos) << aus;
        EXPECT_EQ(verlauf_lesen()["eintraege"].size(), 1u);

        std::string danach;
        switch (chance) {
            case Chance::naechstes_diktat:
                danach = test::ausgabe_von([] {
                    notiere(3.0, Nutzung{}, 1);
                    verlauf_notieren("Zweiter Text", Ablage::kopiert);
                });
                break;
            case Chance::wiederholung:
                danach = test::ausgabe_von([] {
                    EXPECT_EQ(verbrauch_nachtragen(), 1u);
                    EXPECT_EQ(verlauf_nachtragen(), 1u);
                    EXPECT_EQ(verbrauch_nachtragen(true), 0u) << "nothing is written twice";
                    EXPECT_EQ(verlauf_nachtragen(true), 0u);
                });
                break;
            case Chance::ende_ohne_platz:
                EXPECT_NE(aus.find("Nicht in die Verbrauchsliste geschrieben ("), std::string::npos) << aus;
                EXPECT_NE(aus.find("\t9\t0\t0\t0.000485\t2\n"), std::string::npos) << "the whole line: " << aus;
                EXPECT_NE(aus.find("1 Eintrag des Verlaufs geht verloren"), std::string::npos) << aus;
                EXPECT_EQ(aus.find("Erster Text"), std::string::npos) << "no text in the output";
                danach = test::ausgabe_von([] {
                    EXPECT_EQ(verbrauch_nachtragen(), 0u);
                    EXPECT_EQ(verlauf_nachtragen(), 0u);
                });
                EXPECT_EQ(test::datei_lesen(LOG()), frueher) << "let go once printed";
                EXPECT_EQ(verbrauch_vorgemerkt(), 0u);
                continue;
        }
        EXPECT_NE(danach.find("Verbrauchsliste nachgetragen: 1 Zeile von vorhin.\n"), std::string::npos) << danach;
        EXPECT_EQ(verbrauch_vorgemerkt(), 0u);
        const std::string log = test::datei_lesen(LOG());
        ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), chance == Chance::naechstes_diktat ? 102 : 101) << log;
        EXPECT_TRUE(log.starts_with(frueher));
        const auto erste = log.find("\t9\t0\t0\t0.000485\t2\n");
        EXPECT_NE(erste, std::string::npos) << log;
        EXPECT_EQ(log.find("\t9\t0\t0\t", erste + 1), std::string::npos) << "once: " << log;
        if (chance == Chance::naechstes_diktat) {
            EXPECT_GT(log.find("\t3\t0\t0\t"), erste) << "in order: " << log;
        }
        const Wert eintraege = verlauf_lesen()["eintraege"];
        std::vector<std::string> texte;
        for (const auto& e : eintraege) texte.push_back(e["text"].get<std::string>());
        const std::vector<std::string> erwartet = chance == Chance::naechstes_diktat
                                                      ? std::vector<std::string>{"Zweiter Text", "Erster Text", alt}
                                                      : std::vector<std::string>{"Erster Text", alt};
        EXPECT_EQ(texte, erwartet);
    }
}

// The dictation service started where no display answers: it keeps what an earlier run left
// behind, then ends for want of a keyboard. `vorne` goes before the program (a size limit).
test::Lauf start_ohne_anzeige(std::vector<std::string> vorne = {}) {
    vorne.push_back(SPRECHWERK_BIN);
    std::string anzeige, wayland;
    if (const char* d = std::getenv("DISPLAY")) anzeige = d;
    if (const char* w = std::getenv("WAYLAND_DISPLAY")) wayland = w;
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const auto l = test::ausfuehren(vorne, 30);
    if (!anzeige.empty()) ::setenv("DISPLAY", anzeige.c_str(), 1);
    if (!wayland.empty()) ::setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    return l;
}

// A recording that cannot be kept where it belongs (its final form cannot be written on a full
// disk, or the pending folder cannot be made) stays where it is, whole, with nothing half-written
// beside it; the next start that can keep it does.
TEST(VollePlatte, AufnahmeDieNichtAufgehobenWerdenKannBleibtFuerDenNaechstenStart) {
    struct Fall {
        const char* name;
        std::vector<std::string> vorne;   // before the program
        bool ordner_versperrt;            // a file where the pending folder belongs
        const char* zeile;
    };
    const Fall faelle[] = {
        {"Datei zu groß", {"prlimit", "--fsize=4096"}, false,
         "Aufnahme sprechwerk-1700000000000.m4a bleibt bis zum nächsten Start liegen ("},
        {"Ordner versperrt", {}, true, "Aufnahme ließ sich nicht aufheben ("},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        test::TempHeim heim;
        konfig_speichern(Wert{{"server", "http://127.0.0.1:9"}, {"server_token", "t"}});
        fs::create_directories(AUFNAHMEN());
        const fs::path aufnahme =
            test::sprachaufnahme("Guten Morgen, das ist ein Diktat.", AUFNAHMEN() / "sprechwerk-1700000000000.m4a");
        ASSERT_GT(fs::file_size(aufnahme), 4096u);
        if (f.ordner_versperrt) test::datei_schreiben(UNERLEDIGT(), "versperrt");

        const auto erst = start_ohne_anzeige(f.vorne);
        EXPECT_NE(erst.aus.find(f.zeile), std::string::npos) << erst.aus << erst.fehler;
        std::vector<std::string> liegen;
        for (const auto& e : fs::directory_iterator(AUFNAHMEN())) liegen.push_back(e.path().filename().string());
        EXPECT_EQ(liegen, std::vector<std::string>{"sprechwerk-1700000000000.m4a"}) << "nothing half-written beside it";
        const auto dauer = test::ausfuehren({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                             "csv=p=0", aufnahme.string()});
        EXPECT_GT(std::atof(dauer.aus.c_str()), 1.0) << "whole and readable: " << dauer.fehler;

        fs::remove(UNERLEDIGT());
        const auto danach = start_ohne_anzeige();
        EXPECT_NE(danach.aus.find("Aufnahme aufgehoben: sprechwerk-1700000000000.m4a\n"), std::string::npos)
            << danach.aus << danach.fehler;
        EXPECT_TRUE(fs::is_empty(AUFNAHMEN()));
        EXPECT_TRUE(fs::exists(UNERLEDIGT() / "sprechwerk-1700000000000.m4a"));
    }
}

}  // namespace
}  // namespace orvane
