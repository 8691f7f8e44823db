#include "basis/c_griff.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "ledger/verlauf.hpp"
#include "pending/unerledigt.hpp"
#include "service/leitung.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::datei_lesen;
using test::datei_schreiben;
using test::Schritt;
using test::Testdienst;

using test::ausgabe_von;

std::string name_fuer(long long ms) { return "sprechwerk-" + std::to_string(ms) + ".m4a"; }

std::vector<std::string> namen(const std::vector<fs::path>& pfade) {
    std::vector<std::string> n;
    for (const auto& p : pfade) n.push_back(p.filename().string());
    return n;
}

fs::path anlegen(const fs::path& ordner, const std::string& name, const std::string& inhalt = "x") {
    fs::create_directories(ordner);
    datei_schreiben(ordner / name, inhalt);
    return ordner / name;
}

TEST(Beiseite, VerschiebtEineAufnahmeInDenOrdner) {
    test::TempHeim heim;
    const fs::path quelle = anlegen(heim.pfad() / "tmp", name_fuer(1700000000000), "a");
    const auto neu = beiseite(quelle);
    ASSERT_TRUE(neu.has_value());
    EXPECT_EQ(*neu, UNERLEDIGT() / name_fuer(1700000000000));
    EXPECT_FALSE(fs::exists(quelle));
    EXPECT_EQ(datei_lesen(*neu), "a");
    EXPECT_EQ(offene_aufnahmen(), std::vector<fs::path>{*neu});
}

TEST(Beiseite, BehaeltNeunUndDieNeueFremdeDateienBleibenUnberuehrt) {
    test::TempHeim heim;
    anlegen(UNERLEDIGT(), "notiz.txt");
    anlegen(UNERLEDIGT(), "sprechwerk-1.m4a.teil");
    std::vector<std::string> alle;
    for (int i = 0; i < 13; ++i) {
        const std::string n = name_fuer(1700000000000 + i);
        alle.push_back(n);
        ASSERT_TRUE(beiseite(anlegen(heim.pfad() / "tmp", n)).has_value());
        EXPECT_LE(offene_aufnahmen().size(), 10u);
    }
    EXPECT_EQ(namen(offene_aufnahmen()), std::vector<std::string>(alle.end() - 10, alle.end()));
    EXPECT_TRUE(fs::exists(UNERLEDIGT() / "notiz.txt"));
    EXPECT_TRUE(fs::exists(UNERLEDIGT() / "sprechwerk-1.m4a.teil"));
}

std::string text_fuer(long long ms) { return "sprechwerk-" + std::to_string(ms) + ".txt"; }

// A recording's kept text goes with it into the folder and out of it with the oldest; the rule of
// ten counts recordings only.
TEST(Beiseite, BeigabenGehenMitIhrerAufnahmeUndZaehlenNicht) {
    test::TempHeim heim;
    for (int i = 0; i < 10; ++i) {
        anlegen(UNERLEDIGT(), name_fuer(1700000000000 + i));
        anlegen(UNERLEDIGT(), text_fuer(1700000000000 + i), "alt");
    }
    const fs::path quelle = anlegen(heim.pfad() / "tmp", name_fuer(1800000000000));
    anlegen(heim.pfad() / "tmp", text_fuer(1800000000000), "neu");
    ASSERT_TRUE(beiseite(quelle).has_value());
    EXPECT_EQ(offene_aufnahmen().size(), 10u);
    EXPECT_FALSE(fs::exists(UNERLEDIGT() / name_fuer(1700000000000)));
    EXPECT_FALSE(fs::exists(UNERLEDIGT() / text_fuer(1700000000000))) << "gone with its recording";
    EXPECT_EQ(datei_lesen(UNERLEDIGT() / text_fuer(1700000000001)), "alt");
    EXPECT_EQ(datei_lesen(UNERLEDIGT() / text_fuer(1800000000000)), "neu");
    EXPECT_FALSE(fs::exists(heim.pfad() / "tmp" / text_fuer(1800000000000)));
    EXPECT_EQ(behaltener_text(UNERLEDIGT() / name_fuer(1800000000000)), std::optional<std::string>("neu"));
    EXPECT_EQ(behaltener_text(UNERLEDIGT() / name_fuer(1700000000005)), std::optional<std::string>("alt"));
}

TEST(Beiseite, ZwoelfVorhandeneWerdenZuZehn) {
    test::TempHeim heim;
    std::vector<std::string> alle;
    for (int i = 0; i < 12; ++i) alle.push_back(anlegen(UNERLEDIGT(), name_fuer(1700000000000 + i)).filename());
    ASSERT_TRUE(beiseite(anlegen(heim.pfad() / "tmp", name_fuer(1800000000000))).has_value());
    std::vector<std::string> erwartet(alle.begin() + 3, alle.end());
    erwartet.push_back(name_fuer(1800000000000));
    EXPECT_EQ(namen(offene_aufnahmen()), erwartet);
}

TEST(Beiseite, GleicherNameErsetztDieLiegende) {
    test::TempHeim heim;
    anlegen(UNERLEDIGT(), name_fuer(5), "alt");
    ASSERT_TRUE(beiseite(anlegen(heim.pfad() / "tmp", name_fuer(5), "neu")).has_value());
    EXPECT_EQ(offene_aufnahmen().size(), 1u);
    EXPECT_EQ(datei_lesen(UNERLEDIGT() / name_fuer(5)), "neu");
}

TEST(Beiseite, VerschiebtUeberDateisystemgrenzen) {
    test::TempHeim heim;
    struct stat a{}, b{};
    if (::stat("/dev/shm", &a) != 0 || ::stat(heim.pfad().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const fs::path quelle = anlegen(fs::path("/dev/shm") / heim.pfad().filename(), name_fuer(7), "inhalt");
    const auto neu = beiseite(quelle);
    ASSERT_TRUE(neu.has_value());
    EXPECT_FALSE(fs::exists(quelle));
    EXPECT_EQ(datei_lesen(*neu), "inhalt");
    EXPECT_EQ(namen(offene_aufnahmen()), std::vector<std::string>{name_fuer(7)});
    fs::remove_all(quelle.parent_path());
}

TEST(Beiseite, FehlschlagSagtWarumUndLaesstDieQuelle) {
    test::TempHeim heim;
    datei_schreiben(heim.pfad() / "datei", "");
    UNERLEDIGT_ersetzen(heim.pfad() / "datei" / "unerledigt");
    const fs::path quelle = anlegen(heim.pfad() / "tmp", name_fuer(9));
    std::optional<fs::path> neu;
    const std::string aus = ausgabe_von([&] { neu = beiseite(quelle); });
    EXPECT_FALSE(neu.has_value());
    EXPECT_EQ(aus.rfind("Aufnahme ließ sich nicht aufheben (", 0), 0u) << aus;
    EXPECT_TRUE(aus.ends_with(").\n"));
    EXPECT_TRUE(fs::exists(quelle));
}

TEST(OffeneAufnahmen, OhneOrdnerLeer) {
    test::TempHeim heim;
    EXPECT_TRUE(offene_aufnahmen().empty());
}

// The command line, as a user runs it, against the plain HTTP test service.
class Nachreichen : public testing::Test {
protected:
    void zugang(const std::string& token = "tok") {
        konfig_aendern("server", dienst.adresse());
        konfig_aendern("server_token", token);
    }
    fs::path aufnahme(long long ms, const std::string& text) {
        fs::create_directories(UNERLEDIGT());
        return test::sprachaufnahme(text, UNERLEDIGT() / name_fuer(ms));
    }

    test::TempHeim heim;
    Testdienst dienst{Testdienst::Art::http};
};

Schritt text(const std::string& t, double sekunden) {
    Schritt s;
    s.koerper = Wert{{"text", t}, {"sekunden", sekunden}, {"token_ein", 10}}.dump();
    return s;
}

TEST_F(Nachreichen, OhneOrdnerNichtsLiegengeblieben) {
    zugang();
    const auto l = test::sprechwerk({"--nachreichen"});
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.aus, "Nichts liegengeblieben.\n");
    EXPECT_FALSE(fs::exists(UNERLEDIGT()));
    EXPECT_EQ(dienst.verbindungen(), 0);
}

TEST_F(Nachreichen, OhneZugangBleibtAllesLiegen) {
    const fs::path a = aufnahme(1700000000000, "Hallo.");
    for (const std::string token : {"", "tok"}) {
        konfig_aendern("server_token", token);
        konfig_aendern("server", token.empty() ? dienst.adresse() : "");
        const auto l = test::sprechwerk({"--nachreichen"});
        EXPECT_EQ(l.status, 1);
        EXPECT_EQ(l.fehler, "Kein Zugang eingerichtet.\n");
        EXPECT_EQ(l.aus, "");
    }
    EXPECT_TRUE(fs::exists(a));
    EXPECT_EQ(dienst.verbindungen(), 0);
}

TEST_F(Nachreichen, SendetAlleDerReiheNachUndBehaeltDieGescheiterten) {
    zugang();
    konfig_aendern("stil", "knapp");
    const fs::path a = aufnahme(1700000000001, "Das ist die erste Aufnahme.");
    const fs::path b = aufnahme(1700000000002, "Die zweite scheitert.");
    const fs::path c = aufnahme(1700000000003, "Und die dritte kommt an.");
    const fs::path d = aufnahme(1700000000004, "Die vierte bleibt leer.");
    anlegen(UNERLEDIGT(), "fremd.txt");
    const std::string bytes[] = {datei_lesen(a), datei_lesen(b), datei_lesen(c), datei_lesen(d)};
    Schritt abgelehnt;
    abgelehnt.status = 401;
    abgelehnt.koerper = "Schlüssel unbekannt";
    dienst.folge({text("Erster Text.", 2.4), abgelehnt, text("Dritter  Text hier.", 61.9), text("", 1)});

    const auto l = test::sprechwerk({"--nachreichen"});
    EXPECT_EQ(l.status, 0) << l.fehler;
    EXPECT_EQ(l.aus, "2 s · 2 Wörter · 0,0001 $\n"
                     "\n--- sprechwerk-1700000000001.m4a ---\nErster Text.\n\n"
                     "sprechwerk-1700000000002.m4a: Dienst antwortet mit 401: Schlüssel unbekannt — Zugang abgelehnt, "
                     "Schlüssel (Token) prüfen. — bleibt liegen.\n"
                     "61 s · 3 Wörter · 0,0031 $\n"
                     "\n--- sprechwerk-1700000000003.m4a ---\nDritter  Text hier.\n\n"
                     "sprechwerk-1700000000004.m4a: auch beim zweiten Mal kein Text — entfernt.\n");
    const auto anfragen = dienst.anfragen();
    ASSERT_EQ(anfragen.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(anfragen[i].koerper, bytes[i]);
        EXPECT_EQ(anfragen[i].kopf_wert("X-Stil"), "knapp");
        EXPECT_EQ(anfragen[i].kopf_wert("Authorization"), "Bearer tok");
    }
    EXPECT_EQ(namen(offene_aufnahmen()), (std::vector<std::string>{b.filename()}));
    EXPECT_TRUE(fs::exists(UNERLEDIGT() / "fremd.txt"));
    const std::string liste = datei_lesen(LOG());
    EXPECT_NE(liste.find("\t2\t10\t0\t0.000135\t2\n"), std::string::npos) << liste;
    EXPECT_NE(liste.find("\t61\t10\t0\t0.003110\t3\n"), std::string::npos) << liste;
    EXPECT_EQ(std::count(liste.begin(), liste.end(), '\n'), 2);
    const Wert verlauf = verlauf_lesen()["eintraege"];
    ASSERT_EQ(verlauf.size(), 2u);
    EXPECT_EQ(verlauf[0]["text"], "Dritter  Text hier.");
    EXPECT_EQ(verlauf[0]["ablage"], "ausgegeben");
    EXPECT_EQ(verlauf[1]["text"], "Erster Text.");
}

// Only recordings moved in belong in the folder: a symbolic link in it, to a file or to nowhere,
// is refused like a FIFO, and what it points at never goes to the service.
TEST_F(Nachreichen, VerweisImOrdnerWirdNichtGesendet) {
    zugang();
    const fs::path geheim = heim.pfad() / "geheim.txt";
    datei_schreiben(geheim, "nur für mich");
    fs::create_directories(UNERLEDIGT());
    const fs::path auf_datei = UNERLEDIGT() / name_fuer(1700000000001);
    const fs::path ins_leere = UNERLEDIGT() / name_fuer(1700000000002);
    fs::create_symlink(geheim, auf_datei);
    fs::create_symlink(heim.pfad() / "nirgends", ins_leere);
    dienst.folge({text("Geheimnis.", 1), text("Nichts.", 1)});

    const auto l = test::sprechwerk({"--nachreichen"});
    EXPECT_EQ(l.status, 0) << l.fehler;
    EXPECT_EQ(l.aus, auf_datei.filename().string() + ": " + auf_datei.string() +
                         ": keine gewöhnliche Datei — bleibt liegen.\n" + ins_leere.filename().string() + ": " +
                         ins_leere.string() + ": keine gewöhnliche Datei — bleibt liegen.\n");
    EXPECT_EQ(dienst.verbindungen(), 0);
    EXPECT_EQ(namen(offene_aufnahmen()), (std::vector<std::string>{auf_datei.filename(), ins_leere.filename()}));
    EXPECT_EQ(datei_lesen(geheim), "nur für mich");
    EXPECT_FALSE(fs::exists(LOG()));
}

// Runs the program with standard output on `ausgabe` (a pipe whose reader has gone, as `| head -1`
// leaves it, or /dev/full), with the signals as a shell gives them; standard error lands in `fehler`.
int mit_ausgabe(const std::vector<std::string>& argv, int ausgabe, const fs::path& fehler) {
    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    posix_spawn_file_actions_addopen(&aktionen, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&aktionen, ausgabe, 1);
    posix_spawn_file_actions_addopen(&aktionen, 2, fehler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t art;
    posix_spawnattr_init(&art);
    sigset_t standard;
    sigemptyset(&standard);
    sigaddset(&standard, SIGPIPE);
    posix_spawnattr_setsigdefault(&art, &standard);
    posix_spawnattr_setflags(&art, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int r = ::posix_spawn(&pid, args[0], &aktionen, &art, args.data(), environ);
    posix_spawn_file_actions_destroy(&aktionen);
    posix_spawnattr_destroy(&art);
    if (r != 0) return -1;
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A pipe whose reader has gone; answers its writing end.
Fd ohne_leser() {
    int rohr[2];
    if (::pipe2(rohr, O_CLOEXEC) != 0) return Fd();
    ::close(rohr[0]);
    return Fd(rohr[1]);
}

// Nobody reads the texts any more (`| head -1`, `>/dev/full`): the first text came back and was
// billed, so it is kept beside its recording (ledger line written), and the rest is not sent, so
// nothing more is billed for nothing. The next run prints the kept text without sending it again
// and sends only the other one: two requests and two ledger lines in all, nothing left.
TEST_F(Nachreichen, OhneLeserBleibtDerTextBehaltenUndWirdNieZweimalGesendet) {
    struct Fall {
        const char* name;
        std::function<Fd()> ausgabe;
        const char* grund;
    };
    const Fall faelle[] = {
        {"Rohr ohne Leser", ohne_leser, "Broken pipe"},
        {"/dev/full", [] { return Fd(::open("/dev/full", O_WRONLY | O_CLOEXEC)); }, "No space left on device"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        fs::remove_all(UNERLEDIGT());
        fs::remove(LOG());
        zugang();
        const fs::path a = aufnahme(1700000000001, "Das ist die erste Aufnahme.");
        const fs::path b = aufnahme(1700000000002, "Und die zweite.");
        const std::size_t vorher = dienst.anfragen().size();
        dienst.folge({text("Erster Text.", 2.4), text("Zweiter Text.", 3.0)});
        const fs::path fehler = heim.pfad() / "fehler.txt";
        const Fd ausgabe = f.ausgabe();
        ASSERT_TRUE(ausgabe);
        EXPECT_EQ(mit_ausgabe({SPRECHWERK_BIN, "--nachreichen"}, ausgabe.get(), fehler), 1);
        EXPECT_EQ(datei_lesen(fehler), std::string("sprechwerk-1700000000001.m4a: der Text ließ sich nicht ausgeben (") +
                                           f.grund + ") — bleibt liegen.\n");
        EXPECT_EQ(namen(offene_aufnahmen()), (std::vector<std::string>{a.filename(), b.filename()}));
        const fs::path behalten = fs::path(a).replace_extension(".txt");
        EXPECT_EQ(datei_lesen(behalten), "Erster Text.");
        struct stat st{};
        ASSERT_EQ(::stat(behalten.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(dienst.anfragen().size(), vorher + 1);
        std::string liste = datei_lesen(LOG());
        EXPECT_EQ(std::count(liste.begin(), liste.end(), '\n'), 1) << liste;

        const auto l = test::sprechwerk({"--nachreichen"});
        EXPECT_EQ(l.status, 0) << l.fehler;
        EXPECT_EQ(l.aus, "\n--- sprechwerk-1700000000001.m4a ---\nErster Text.\n\n"
                         "3 s · 2 Wörter · 0,0002 $\n\n--- sprechwerk-1700000000002.m4a ---\nZweiter Text.\n\n");
        EXPECT_EQ(dienst.anfragen().size(), vorher + 2) << "the kept text is not sent again";
        liste = datei_lesen(LOG());
        EXPECT_EQ(std::count(liste.begin(), liste.end(), '\n'), 2) << liste;
        EXPECT_TRUE(fs::is_empty(UNERLEDIGT())) << "recordings and their texts are gone";
    }
}

// The ledger cannot take the record (a full disk, a file size limit), each time after part of it
// went in: the ledger is cut back to what it was, the summary line says the record is pending and
// names the real cause, the text that came back is printed all the same and the recording is done
// with. On the full disk the history cannot take the text either, and says so; the room the
// recording leaves lets both in at the end, once. Under the size limit the record never fits: the
// end prints it whole.
TEST_F(Nachreichen, VolleVerbrauchslisteSchneidetZurueckUndDerTextKommtTrotzdem) {
    zugang();
    std::string vorher;
    while (vorher.size() < 4060) vorher += "2020-01-01T10:00:00\t60\t0\t0\t0.003000\t5\n";
    const std::string skript =
        "D=\"$HOME/.local/share/Orvane\"; cp -a \"$D\" \"$HOME/kopie\" && mount -t tmpfs -o size=64k tmpfs \"$D\" || "
        "exit 97; cp -a \"$HOME/kopie/.\" \"$D/\"; cat /dev/zero > \"$D/fuellung\" 2>/dev/null; \"$0\" --nachreichen; "
        "st=$?; cp \"$D/verbrauch.tsv\" \"$HOME/nachher.tsv\"; ls \"$D/unerledigt\" > \"$HOME/liste.txt\"; exit $st";
    struct Fall {
        const char* grund;
        std::vector<std::string> argv;
        fs::path nachher, liste;
        std::string verlauf_zeile;
        std::string ende;     // the end's lines, the ledger record following the first
        bool nachgetragen;    // the record is in the ledger in the end
    };
    const Fall faelle[] = {
        {"File too large",
         {"prlimit", "--fsize=" + std::to_string(vorher.size() + 10), SPRECHWERK_BIN, "--nachreichen"},
         LOG(),
         UNERLEDIGT(),
         "",
         "Nicht in die Verbrauchsliste geschrieben (" + LOG().string() + ": File too large): ",
         false},
        {"No space left on device",
         {"unshare", "-rm", "sh", "-c", skript, SPRECHWERK_BIN},
         heim.pfad() / "nachher.tsv",
         heim.pfad() / "liste.txt",
         "Der Verlauf ließ sich nicht schreiben: " + VERLAUF().string() +
             ".neu: No space left on device — 1 Eintrag wird nachgetragen.\n",
         "Verlauf nachgetragen: 1 Eintrag von vorhin.\nVerbrauchsliste nachgetragen: 1 Zeile von vorhin.\n",
         true},
    };
    bool platte = false;
    for (const auto& f : faelle) {
        datei_schreiben(LOG(), vorher);
        const fs::path a = aufnahme(1700000000005, "Guten Tag.");
        dienst.folge({text("Guten Tag.", 2.0)});
        const auto l = test::ausfuehren(f.argv, 60);
        if (l.status == 97) continue;  // no mount namespace for a small file system here
        platte = platte || f.nachher != LOG();
        EXPECT_EQ(l.status, 0) << f.grund << l.fehler;
        const std::string erwartet = "2 s · 2 Wörter · 0,0001 $ — noch nicht in der Verbrauchsliste (" + LOG().string() +
                                     ": " + f.grund + "), wird nachgetragen.\n\n--- sprechwerk-1700000000005.m4a ---\n"
                                     "Guten Tag.\n\n" + f.verlauf_zeile + f.ende;
        EXPECT_TRUE(l.aus.starts_with(erwartet)) << f.grund << "\n" << l.aus;
        const std::string nachher = datei_lesen(f.nachher);
        EXPECT_TRUE(nachher.starts_with(vorher)) << f.grund << ": the ledger was not cut back";
        // The record itself: in the ledger once, or printed whole.
        const std::string satz = f.nachgetragen ? nachher.substr(std::min(nachher.size(), vorher.size()))
                                                : l.aus.substr(std::min(l.aus.size(), erwartet.size()));
        EXPECT_TRUE(satz.ends_with("\t2\t10\t0\t0.000115\t2\n")) << f.grund << ": " << satz;
        EXPECT_EQ(std::count(satz.begin(), satz.end(), '\n'), 1) << f.grund << ": " << satz;
        if (!f.nachgetragen) {
            EXPECT_EQ(nachher, vorher) << f.grund;
        }
        if (f.liste == UNERLEDIGT()) {
            EXPECT_TRUE(offene_aufnahmen().empty()) << f.grund;
        } else {
            EXPECT_EQ(datei_lesen(f.liste), "") << f.grund;
        }
        fs::remove(a);
    }
    if (!platte) GTEST_SKIP() << "no mount namespace for a small file system: only the size limit was tried";
}

TEST_F(Nachreichen, UeberTlsImProzess) {
    Testdienst tls;
    leitung_vertrauen_ersetzen(Testdienst::ca_datei());
    konfig_aendern("server", tls.adresse() + "/");
    konfig_aendern("server_token", "tok");
    const fs::path a = aufnahme(1700000000009, "Guten Morgen.");
    tls.folge({text("Guten Morgen.", 1.2)});
    const std::string aus = ausgabe_von([] { nachreichen(); });
    leitung_vertrauen_ersetzen({});
    EXPECT_EQ(aus, "1 s · 2 Wörter · 0,0001 $\n\n--- sprechwerk-1700000000009.m4a ---\nGuten Morgen.\n\n");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(tls.anfragen().at(0).zeile, "POST /v1/sprechwerk HTTP/1.1");
}

}  // namespace
}  // namespace orvane
