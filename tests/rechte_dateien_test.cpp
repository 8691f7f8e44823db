// The data are the user's alone: folders 0700, files 0600, whether this version made them or an
// earlier one left them open to others.
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "dictation/sprechwerk.hpp"
#include "ledger/verbrauch.hpp"
#include "pending/unerledigt.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace orvane {
namespace {
namespace fs = std::filesystem;

unsigned rechte(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 01000;
}

// Every private file and folder the program makes, with the permissions it must have.
void alles_privat(const fs::path& aufgehoben) {
    const std::pair<fs::path, unsigned> erwartet[] = {
        {DATEN(), 0700u},      {KONFIG(), 0600u}, {LOG(), 0600u}, {UNERLEDIGT(), 0700u},
        {aufgehoben, 0600u},
    };
    for (const auto& [pfad, modus] : erwartet) EXPECT_EQ(rechte(pfad), modus) << pfad;
}

TEST(PrivateDaten, NeuAngelegtGehoertAllesDemNutzer) {
    test::TempHeim heim;
    ::umask(022);
    daten_einrichten(heim.pfad());
    konfig_speichern(Wert{{"sprache", "de"}});
    notiere(12.0, {}, 3, 0.5, 0.0);
    const fs::path aufnahme = heim.pfad() / "sprechwerk-1.m4a";
    test::datei_schreiben(aufnahme, "aufnahme");
    fs::permissions(aufnahme, fs::perms(0644), fs::perm_options::replace);
    const auto aufgehoben = beiseite(aufnahme);
    ASSERT_TRUE(aufgehoben);
    alles_privat(*aufgehoben);
    ASSERT_TRUE(text_behalten(*aufgehoben, "Der Text."));
    EXPECT_EQ(rechte(fs::path(*aufgehoben).replace_extension(".txt")), 0600u);
    // The folder of recordings in progress and the state folder above it.
    const fs::path neu = aufnahme_pfad();
    aufnahmeordner_anlegen();
    EXPECT_EQ(rechte(neu.parent_path()), 0700u);
    EXPECT_EQ(rechte(neu.parent_path().parent_path()), 0700u);
}

TEST(PrivateDaten, OffeneDatenFruehererVersionenWerdenBeimStartVerschaerft) {
    test::TempHeim heim;
    const fs::path daten = heim.pfad() / ".local" / "share" / "Orvane";
    fs::create_directories(daten / "unerledigt");
    test::datei_schreiben(daten / "einstellungen.json", "{}");
    test::datei_schreiben(daten / "verbrauch.tsv", "");
    test::datei_schreiben(daten / "unerledigt" / "sprechwerk-2.m4a", "alt");
    for (const fs::path& p : {daten, daten / "unerledigt"}) fs::permissions(p, fs::perms(0755), fs::perm_options::replace);
    for (const char* name : {"einstellungen.json", "verbrauch.tsv", "unerledigt/sprechwerk-2.m4a"})
        fs::permissions(daten / name, fs::perms(0644), fs::perm_options::replace);
    // A link in the folder is never followed into a file elsewhere.
    const fs::path fremd = heim.pfad() / "fremd.txt";
    test::datei_schreiben(fremd, "fremd");
    fs::permissions(fremd, fs::perms(0644), fs::perm_options::replace);
    fs::create_symlink(fremd, daten / "oberflaeche.url");
    fs::create_directories(AUFNAHMEN());
    test::datei_schreiben(AUFNAHMEN() / "sprechwerk-3.m4a", "angefangen");
    fs::permissions(AUFNAHMEN(), fs::perms(0755), fs::perm_options::replace);
    fs::permissions(AUFNAHMEN() / "sprechwerk-3.m4a", fs::perms(0644), fs::perm_options::replace);
    // The sum of what was saved, and the process log in its own folder.
    const fs::path protokoll = heim.pfad() / ".local" / "state" / "Orvane" / "Orvane.log";
    test::datei_schreiben(daten / "gespart.json", "{}\n");
    test::datei_schreiben(protokoll, "--- Start ---\n");
    fs::permissions(daten / "gespart.json", fs::perms(0644), fs::perm_options::replace);
    fs::permissions(protokoll, fs::perms(0644), fs::perm_options::replace);
    fs::permissions(protokoll.parent_path(), fs::perms(0755), fs::perm_options::replace);
    daten_einrichten(heim.pfad());
    alles_privat(daten / "unerledigt" / "sprechwerk-2.m4a");
    EXPECT_EQ(rechte(AUFNAHMEN()), 0700u);
    EXPECT_EQ(rechte(AUFNAHMEN() / "sprechwerk-3.m4a"), 0600u);
    EXPECT_EQ(rechte(daten / "gespart.json"), 0600u);
    EXPECT_EQ(rechte(protokoll), 0600u);
    EXPECT_EQ(rechte(protokoll.parent_path()), 0700u);
    EXPECT_EQ(rechte(fremd), 0644u);
}

}  // namespace
}  // namespace orvane
