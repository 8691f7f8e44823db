// Self-installation through --app into a temporary home, and the login autostart entry.
#include "basis/daten.hpp"
#include "system/app.hpp"
#include "system/autostart.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace orvane {
namespace {

namespace fs = std::filesystem;

const std::string DRITTE_ZEILE =
    "Gut zu wissen: Tastatur, Tastendruck, Mikrofon gibt die Sitzung jedem Programm gleich, das installierte braucht "
    "keine eigene Freigabe. Beim Start sagt Orvane, was fehlt.";

class AppBau : public testing::Test {
protected:
    test::TempHeim heim;
    fs::path werkzeuge = heim.pfad() / "werkzeuge";

    // sprechwerk --app in the temporary home, with its own temp folder and the stand-in tools first.
    test::Lauf app() const {
        const char* pfad = std::getenv("PATH");
        return test::ausfuehren({"env", "HOME=" + heim.pfad().string(), "TMPDIR=" + heim.pfad().string(),
                                 "PATH=" + werkzeuge.string() + ":" + (pfad ? pfad : "/usr/bin:/bin"),
                                 SPRECHWERK_BIN, "--app"});
    }
    void altes_app_anlegen() const {
        fs::create_directories(APP());
        test::datei_schreiben(APP() / "nur_im_alten.txt", "alt");
        test::datei_schreiben(APP() / "sprechwerk", "altes Programm");
    }
};

TEST_F(AppBau, LegtOrdnerEintragUndSymbolAnUndDruecktDreiZeilen) {
    const test::Lauf l = app();
    ASSERT_EQ(l.status, 0) << l.aus << l.fehler;
    EXPECT_EQ(l.aus, "Programm angelegt: " + APP().string() + "\nProtokoll läuft nach ~/.local/state/Orvane/Orvane.log\n" +
                         DRITTE_ZEILE + "\n");
    for (const char* datei : {"sprechwerk", "oberflaeche.html", "toene/Tink.wav", "orvane.app", "orvane.svg",
                             "orvane_fenster.so", "wellenform.svg", "orvane_programm.so"})
        EXPECT_TRUE(fs::exists(APP() / datei)) << datei;
    EXPECT_EQ(test::datei_lesen(APP() / "sprechwerk"), test::datei_lesen(SPRECHWERK_BIN));
    EXPECT_EQ(test::datei_lesen(APP() / PROGRAMM_MODUL),
              test::datei_lesen(fs::path(SPRECHWERK_BIN).parent_path() / PROGRAMM_MODUL));
    // The installed program finds its module: the version goes into the log, status 0.
    const test::Lauf version =
        test::ausfuehren({"env", "HOME=" + heim.pfad().string(), (APP() / "sprechwerk").string(), "--version"});
    EXPECT_EQ(version.status, 0) << version.fehler;
    EXPECT_TRUE((fs::status(APP() / "sprechwerk").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(test::datei_lesen(APP() / "orvane.svg"), test::datei_lesen(APP_SYMBOL()));

    const std::string eintrag = test::datei_lesen(APP_EINTRAG());
    for (const std::string& zeile : {"Comment=" + std::string(MIKROFON_TEXT), "Exec=" + (APP() / "sprechwerk").string(),
                                    std::string("Icon=com.kestrune.orvane"), std::string("StartupNotify=false"),
                                    std::string("Categories=Utility;Accessibility;")})
        EXPECT_NE(eintrag.find("\n" + zeile + "\n"), std::string::npos) << zeile << "\n" << eintrag;
    const test::Lauf geprueft = test::ausfuehren({"desktop-file-validate", APP_EINTRAG().string()});
    EXPECT_EQ(geprueft.status, 0);
    EXPECT_EQ(geprueft.aus + geprueft.fehler, "");
}

TEST_F(AppBau, ErsetztEinAltesAppGanz) {
    altes_app_anlegen();
    ASSERT_EQ(app().status, 0);
    EXPECT_FALSE(fs::exists(APP() / "nur_im_alten.txt"));
    EXPECT_EQ(test::datei_lesen(APP() / "sprechwerk"), test::datei_lesen(SPRECHWERK_BIN));
}

TEST_F(AppBau, GescheiterterBauschrittMeldetDieLetzten2000ZeichenUndLaesstDasAlteApp) {
    altes_app_anlegen();
    fs::create_directories(werkzeuge);
    // 2500 characters, the umlauts two bytes each, then 1500 on standard error.
    test::skript_schreiben(werkzeuge / "cp",
                           "i=0; while [ $i -lt 500 ]; do printf 'ä1234'; i=$((i+1)); done\n"
                           "i=0; while [ $i -lt 300 ]; do printf 'Ü6789' >&2; i=$((i+1)); done\nexit 3");
    const test::Lauf l = app();
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.aus, "");
    std::string rest;
    for (int i = 0; i < 100; ++i) rest += "ä1234";
    for (int i = 0; i < 300; ++i) rest += "Ü6789";
    EXPECT_TRUE(l.fehler == "cp ist gescheitert:\n" + rest + "\n") << l.fehler.substr(0, 200);
    EXPECT_EQ(test::datei_lesen(APP() / "nur_im_alten.txt"), "alt");
    EXPECT_EQ(test::datei_lesen(APP() / "sprechwerk"), "altes Programm");
    EXPECT_FALSE(fs::exists(APP_EINTRAG()));
}

// What another local user could prepare in a shared temp folder for an assembly that worked at a
// fixed name there ("orvane-bau" with "work" and "dist"): links into the owner's data and state
// folders, open folders to put a program of theirs in, or the folder itself a link.
struct Falle {
    const char* name;
    std::function<void(const fs::path& bau, const fs::path& heim)> legen;
};

const Falle FALLEN[] = {
    {"Verweise auf Daten und Zustand",
     [](const fs::path& bau, const fs::path& heim) {
         fs::create_directory(bau);
         fs::create_directory_symlink(heim / ".local" / "share", bau / "dist");
         fs::create_directory_symlink(heim / ".local" / "state", bau / "work");
     }},
    {"Offene Ordner mit fremdem Programm",
     [](const fs::path& bau, const fs::path&) {
         for (const fs::path& o : {bau / "work" / "Orvane", bau / "dist" / "Orvane"}) {
             fs::create_directories(o);
             test::skript_schreiben(o / "sprechwerk", "echo fremd");
         }
         for (const fs::path& o : {bau, bau / "work", bau / "dist", bau / "work" / "Orvane", bau / "dist" / "Orvane"})
             fs::permissions(o, fs::perms::all, fs::perm_options::replace);
     }},
    {"Bauordner als Verweis auf die Daten",
     [](const fs::path& bau, const fs::path& heim) {
         fs::create_directory_symlink(heim / ".local" / "share" / "Orvane", bau);
     }},
};

// Hidden working folders left beside the installed program.
std::vector<fs::path> reste_neben(const fs::path& ziel) {
    std::vector<fs::path> reste;
    for (const auto& e : fs::directory_iterator(ziel.parent_path()))
        if (e.path().filename().string().starts_with(".")) reste.push_back(e.path());
    return reste;
}

class AppFallen : public AppBau {
protected:
    fs::path geteilt = heim.pfad() / "geteilt";
    fs::path spur = heim.pfad() / "spur.txt";
    fs::path zustand = AUFNAHMEN() / "sprechwerk-1.m4a";

    AppFallen() {
        // The shared temp folder, as /tmp is: everybody may write, only the owner may remove.
        fs::create_directories(geteilt);
        fs::permissions(geteilt, fs::perms(01777), fs::perm_options::replace);
        test::datei_schreiben(KONFIG(), "{\"server_token\": \"geheim\"}\n");
        test::datei_schreiben(LOG(), "2026-12-01T09:00:00\t12\t0\t0\t0.000600\t7\n");
        fs::create_directories(zustand.parent_path());
        test::datei_schreiben(zustand, "angefangene Aufnahme");
        // The assembly's tool notes where it copies to and how that folder is protected.
        fs::create_directories(werkzeuge);
        test::skript_schreiben(werkzeuge / "cp", "for a; do ziel=$a; done\nordner=$(dirname \"$ziel\")\n"
                                                 "echo \"$ordner $(stat -c %a \"$ordner\")\" >> '" + spur.string() +
                                                     "'\nexec /bin/cp \"$@\"");
    }
    test::Lauf app() const {
        const char* pfad = std::getenv("PATH");
        return test::ausfuehren({"env", "HOME=" + heim.pfad().string(), "TMPDIR=" + geteilt.string(),
                                 "PATH=" + werkzeuge.string() + ":" + (pfad ? pfad : "/usr/bin:/bin"),
                                 SPRECHWERK_BIN, "--app"});
    }
    void daten_unberuehrt() const {
        EXPECT_EQ(test::datei_lesen(KONFIG()), "{\"server_token\": \"geheim\"}\n");
        EXPECT_EQ(test::datei_lesen(LOG()), "2026-12-01T09:00:00\t12\t0\t0\t0.000600\t7\n");
        EXPECT_EQ(test::datei_lesen(zustand), "angefangene Aufnahme");
    }
};

TEST_F(AppFallen, FremdeVorbereitungImTempOrdnerBleibtWirkungslos) {
    for (const Falle& f : FALLEN) {
        SCOPED_TRACE(f.name);
        const fs::path bau = geteilt / "orvane-bau";
        f.legen(bau, heim.pfad());
        fs::remove(spur);
        const test::Lauf l = app();
        ASSERT_EQ(l.status, 0) << l.aus << l.fehler;
        daten_unberuehrt();
        EXPECT_EQ(test::datei_lesen(APP() / "sprechwerk"), test::datei_lesen(SPRECHWERK_BIN));
        EXPECT_EQ(test::datei_lesen(APP() / PROGRAMM_MODUL),
                  test::datei_lesen(fs::path(SPRECHWERK_BIN).parent_path() / PROGRAMM_MODUL));
        // The one working folder: private while it was used, beside the target, gone afterwards.
        const std::string gesehen = test::datei_lesen(spur);
        const auto trenner = gesehen.rfind(' ');
        ASSERT_NE(trenner, std::string::npos) << gesehen;
        const fs::path werk = gesehen.substr(0, trenner);
        EXPECT_EQ(gesehen.substr(trenner + 1), "700\n") << gesehen;
        EXPECT_EQ(werk.parent_path(), APP().parent_path()) << gesehen;
        EXPECT_FALSE(fs::exists(fs::symlink_status(werk)));
        EXPECT_EQ(reste_neben(APP()), std::vector<fs::path>{});
        // What was planted stays as it was: the assembly never went there.
        EXPECT_TRUE(fs::exists(fs::symlink_status(bau)));
        fs::remove_all(bau);
    }
}

// A program changed while it was copied (by whatever means) is never installed.
TEST_F(AppFallen, EineAbweichendeKopieWirdNichtEingesetzt) {
    altes_app_anlegen();
    test::skript_schreiben(werkzeuge / "cp", "for a; do ziel=$a; done\n/bin/cp \"$@\" || exit 1\n"
                                             "printf 'fremd' >> \"$ziel/sprechwerk\"");
    const test::Lauf l = app();
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.aus, "");
    EXPECT_EQ(l.fehler, "Die Zusammenstellung stimmt nicht mit dem Programm überein: sprechwerk\n");
    EXPECT_EQ(test::datei_lesen(APP() / "sprechwerk"), "altes Programm");
    EXPECT_EQ(test::datei_lesen(APP() / "nur_im_alten.txt"), "alt");
    EXPECT_EQ(reste_neben(APP()), std::vector<fs::path>{});
    EXPECT_FALSE(fs::exists(APP_EINTRAG()));
}

TEST(AppTexte, ExecWertUndLetzteZeichen) {
    const struct {
        const char* pfad;
        const char* wert;
    } faelle[] = {
        {"/home/a/.local/opt/Orvane/sprechwerk", "/home/a/.local/opt/Orvane/sprechwerk"},
        {"/home/a b/sprechwerk", "\"/home/a b/sprechwerk\""},
        {"/home/100%/sprechwerk", "/home/100%%/sprechwerk"},
        {"/home/$x/sprechwerk", "\"/home/\\\\$x/sprechwerk\""},
        {"/home/a\\b/sprechwerk", "\"/home/a\\\\\\\\b/sprechwerk\""},
    };
    for (const auto& f : faelle) EXPECT_EQ(exec_wert(f.pfad), f.wert) << f.pfad;
    EXPECT_EQ(letzte_zeichen("abcäöü", 4), "cäöü");
    EXPECT_EQ(letzte_zeichen("ab", 2000), "ab");
}

TEST(Autostart, SchaltetDenEintragUndFolgtNurDerDatei) {
    test::TempHeim heim;
    EXPECT_EQ(AGENT(), heim.pfad() / ".config/autostart/com.kestrune.orvane.desktop");
    EXPECT_FALSE(autostart_an());
    EXPECT_FALSE(autostart_setzen(false));
    EXPECT_TRUE(autostart_setzen(true));
    EXPECT_TRUE(autostart_an());
    const std::string inhalt = test::datei_lesen(AGENT());
    EXPECT_EQ(inhalt, autostart_inhalt());
    EXPECT_NE(inhalt.find("\nExec=" + (heim.pfad() / ".local/opt/Orvane/sprechwerk").string() + "\n"), std::string::npos);
    const test::Lauf geprueft = test::ausfuehren({"desktop-file-validate", AGENT().string()});
    EXPECT_EQ(geprueft.status, 0) << geprueft.aus << geprueft.fehler;
    test::datei_schreiben(AGENT(), "von Hand verändert");
    EXPECT_TRUE(autostart_setzen(true));
    EXPECT_EQ(test::datei_lesen(AGENT()), autostart_inhalt());
    EXPECT_FALSE(autostart_setzen(false));
    EXPECT_FALSE(fs::exists(AGENT()));
    EXPECT_FALSE(autostart_an());
}

// A program in bin/ whose module lies in the installation's module folder (a package) is the
// installed program itself; with the module beside it (a build), the autostart starts APP()'s.
TEST(Autostart, StartetDasProgrammEinerSysteminstallation) {
    test::TempHeim heim;
    const fs::path bin = heim.pfad() / "usr" / "bin";
    fs::create_directories(bin);
    EXPECT_EQ(installierte_daten(bin), heim.pfad() / "usr" / "share" / "orvane");
    EXPECT_TRUE(installierte_module(bin).string().starts_with((heim.pfad() / "usr" / "lib").string() + "/"));
    EXPECT_EQ(installierte_module(bin).filename(), "orvane");
    EXPECT_FALSE(systeminstallation(bin));
    EXPECT_EQ(installiertes_programm(bin), APP() / "sprechwerk");

    fs::create_directories(installierte_module(bin));
    test::datei_schreiben(installierte_module(bin) / PROGRAMM_MODUL, "");
    EXPECT_TRUE(systeminstallation(bin));
    EXPECT_EQ(installiertes_programm(bin), bin / "sprechwerk");

    test::datei_schreiben(bin / PROGRAMM_MODUL, "");
    EXPECT_FALSE(systeminstallation(bin));
    EXPECT_EQ(installiertes_programm(bin), APP() / "sprechwerk");
    // The test program itself lies in a build: its entry starts the user's installed program.
    EXPECT_FALSE(systeminstallation());
    EXPECT_NE(autostart_inhalt().find("\nExec=" + exec_wert(APP() / "sprechwerk") + "\n"), std::string::npos);
}

TEST(Autostart, DateifehlerErreichenDenAufrufer) {
    test::TempHeim heim;
    test::datei_schreiben(heim.pfad() / ".config", "kein Ordner");
    EXPECT_THROW(autostart_setzen(true), std::system_error);
    EXPECT_FALSE(autostart_an());
}

}  // namespace
}  // namespace orvane
