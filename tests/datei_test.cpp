// A FIFO put in the place of one of the program's files never hangs it: each is refused as
// unreadable, the way a broken file of that kind is.
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "basis/protokoll.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace orvane {
namespace {
namespace fs = std::filesystem;

void fifo(const fs::path& pfad) {
    fs::create_directories(pfad.parent_path());
    ASSERT_EQ(::mkfifo(pfad.c_str(), 0644), 0) << pfad;
}

// "{}" in the expected texts stands for the FIFO's path in the test's home.
std::string eingesetzt(std::string text, const fs::path& pfad) {
    if (const auto i = text.find("{}"); i != std::string::npos) text.replace(i, 2, pfad.string());
    return text;
}

struct FifoFall {
    const char* name;
    std::function<fs::path()> datei;
    std::function<std::vector<std::string>(const fs::path& heim, test::Testdienst& dienst)> vorbereiten;
    int status;
    std::string aus_enthaelt, fehler;
};

TEST(Fifo, StattEinerDateiUnlesbarNieHaengend) {
    const auto zugang = [](test::Testdienst& d) {
        konfig_speichern(Wert{{"server", d.adresse()}, {"server_token", "t"}});
    };
    const FifoFall faelle[] = {
        {"Verbrauchsliste", LOG,
         [](const fs::path&, test::Testdienst&) {
             fifo(LOG());
             return std::vector<std::string>{SPRECHWERK_BIN, "--kosten"};
         },
         1, "",
         "Die Verbrauchsliste ließ sich nicht lesen ({}: keine gewöhnliche Datei).\n"},
        {"Einstellungen", KONFIG,
         [](const fs::path&, test::Testdienst&) {
             fs::create_directories(UNERLEDIGT());
             test::datei_schreiben(UNERLEDIGT() / "sprechwerk-1.m4a", "x");
             fifo(KONFIG());
             return std::vector<std::string>{SPRECHWERK_BIN, "--nachreichen"};
         },
         1, "Einstellungen unlesbar ({}: keine gewöhnliche Datei), nehme die Standardwerte.\n",
         "Kein Zugang eingerichtet.\n"},
        {"Marke", MARKE,
         [](const fs::path&, test::Testdienst&) {
             fifo(MARKE());
             return std::vector<std::string>{SPRECHWERK_BIN, "--oberflaeche"};
         },
         1, "", "Läuft Sprechwerk gerade? Die Adresse wird erst beim Start hinterlegt.\n"},
        {"liegengebliebene Aufnahme", [] { return UNERLEDIGT() / "sprechwerk-1.m4a"; },
         [&](const fs::path&, test::Testdienst& d) {
             zugang(d);
             fifo(UNERLEDIGT() / "sprechwerk-1.m4a");
             return std::vector<std::string>{SPRECHWERK_BIN, "--nachreichen"};
         },
         0, "sprechwerk-1.m4a: {}: keine gewöhnliche Datei — bleibt liegen.\n", ""},
        {"Prozessprotokoll des installierten Programms", protokoll_pfad,
         [](const fs::path& heim, test::Testdienst&) {
             fs::create_directories(heim / "opt");
             fs::copy_file(SPRECHWERK_BIN, heim / "opt" / "sprechwerk");
             fs::copy_file(fs::path(SPRECHWERK_BIN).parent_path() / PROGRAMM_MODUL, heim / "opt" / PROGRAMM_MODUL);
             test::datei_schreiben(heim / "opt" / APP_MARKE, "");
             fifo(protokoll_pfad());
             return std::vector<std::string>{(heim / "opt" / "sprechwerk").string(), "--kosten"};
         },
         1, "", "Noch nichts diktiert.\n"},
    };
    for (const auto& f : faelle) {
        test::TempHeim heim;
        test::Testdienst dienst(test::Testdienst::Art::http);
        const auto argv = f.vorbereiten(heim.pfad(), dienst);
        const auto l = test::ausfuehren(argv, 20);
        EXPECT_EQ(l.status, f.status) << f.name << ": " << l.aus << l.fehler;
        EXPECT_NE(l.aus.find(eingesetzt(f.aus_enthaelt, f.datei())), std::string::npos) << f.name << ": " << l.aus;
        EXPECT_EQ(l.fehler, eingesetzt(f.fehler, f.datei())) << f.name;
        EXPECT_EQ(dienst.verbindungen(), 0) << f.name;
    }
}

TEST(Fifo, AlsZwischendateiHaeltKeinSpeichernAuf) {
    test::TempHeim heim;
    fifo(DATEN() / "einstellungen.json.neu");
    konfig_speichern(Wert{{"sprache", "en"}});
    EXPECT_EQ(test::datei_lesen(KONFIG()), "{\n  \"sprache\": \"en\"\n}");
    EXPECT_FALSE(fs::exists(DATEN() / "einstellungen.json.neu"));
}

}  // namespace
}  // namespace orvane
