// Remote commands: the words on the wire, what each does to the dictation, and the real socket
// between the sending program and the receiving end.
#include "basis/c_griff.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "dictation/fernbefehl.hpp"
#include "plattform/hauptschleife.hpp"
#include "tests/hilfe/steuerprobe.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane {
namespace {
namespace fs = std::filesystem;

using test::Steuerprobe;

struct Modus {
    explicit Modus(bool umschalten) { BEDIENUNG.umschalten = umschalten; }
    ~Modus() { BEDIENUNG.umschalten = false; }
};

TEST(Fernbefehl, WoerterHinUndZurueckAndereZeilenSindKeinBefehl) {
    for (auto b : {Fernbefehl::taste_unten, Fernbefehl::taste_oben, Fernbefehl::taste_umschalten,
                   Fernbefehl::abbrechen, Fernbefehl::pause, Fernbefehl::letzten_einfuegen})
        EXPECT_EQ(fernbefehl_lesen(fernbefehl_wort(b)), b) << fernbefehl_wort(b);
    EXPECT_EQ(fernbefehl_wort(Fernbefehl::taste_unten), "taste-unten");
    EXPECT_EQ(fernbefehl_wort(Fernbefehl::letzten_einfuegen), "letzten-einfuegen");
    for (const char* z : {"", "TASTE-UNTEN", "--taste-unten", "taste-unten ", "taste-unten\r", "pause\npause", "x"})
        EXPECT_FALSE(fernbefehl_lesen(z)) << z;
}

using U = Fernbefehl;
TEST(Fernbefehl, ZeilenMitUndOhneStartzeit) {
    EXPECT_EQ(fernzeile_lesen("taste-unten"), (Fernzeile{Fernbefehl::taste_unten, std::nullopt}));
    EXPECT_EQ(fernzeile_lesen("taste-oben 123456789012"), (Fernzeile{Fernbefehl::taste_oben, 123456789012}));
    EXPECT_EQ(fernzeile_lesen("pause 0"), (Fernzeile{Fernbefehl::pause, 0}));
    for (const char* z : {"taste-unten ", "taste-unten -5", "taste-unten 12x", "taste-unten  12", "taste-unten 1 2",
                          "taste 12", "taste-unten 99999999999999999999999"})
        EXPECT_FALSE(fernzeile_lesen(z)) << z;
    EXPECT_EQ(fernzeile_schreiben({Fernbefehl::taste_umschalten, 42}), "taste-umschalten 42");
    EXPECT_EQ(fernzeile_schreiben({Fernbefehl::abbrechen, std::nullopt}), "abbrechen");
}

// The release binding's process may reach the instance before the press binding's.
TEST(Fernbefehl, BefehlAelterAlsDerLetzteGegenbefehlBleibtLiegen) {
    const U unten = U::taste_unten, oben = U::taste_oben, um = U::taste_umschalten;
    using Z = std::optional<std::int64_t>;
    struct Fall {
        const char* name;
        std::vector<std::pair<U, Z>> zeilen;
        std::vector<bool> angenommen;
    } faelle[] = {
        {"in Reihenfolge", {{unten, 10}, {oben, 20}, {unten, 30}, {oben, 40}}, {true, true, true, true}},
        {"oben vor unten: das ältere unten startet nichts", {{oben, 20}, {unten, 10}}, {true, false}},
        {"unten vor oben aus einem früheren Druck", {{unten, 30}, {oben, 20}}, {true, false}},
        {"auch ein wirkungsloses oben zählt", {{oben, 20}, {oben, 25}, {unten, 22}, {unten, 26}}, {true, true, false, true}},
        {"ohne Zeit (ein älterer Sender) immer", {{oben, 20}, {unten, Z{}}, {oben, Z{}}}, {true, true, true}},
        {"andere Befehle ordnet niemand", {{oben, 20}, {um, 10}}, {true, true}},
    };
    for (const auto& f : faelle) {
        Fernfolge folge;
        std::vector<bool> ist;
        for (const auto& [b, zeit] : f.zeilen) ist.push_back(folge.annehmen({b, zeit}));
        EXPECT_EQ(ist, f.angenommen) << f.name;
    }
}

TEST(Fernbefehl, SchritteWieTastenMitEigenemHaltezustand) {
    const U unten = U::taste_unten, oben = U::taste_oben, um = U::taste_umschalten, esc = U::abbrechen,
            leer = U::pause;
    struct Fall {
        const char* name;
        bool umschalten;
        std::vector<U> befehle;
        std::vector<std::string> rufe;
    } faelle[] = {
        {"halten: unten, wiederholt unten, oben", false, {unten, unten, oben}, {"start", "stop"}},
        {"halten: oben ohne unten tut nichts", false, {oben}, {}},
        {"umschalten-Modus: unten startet, oben nicht, unten stoppt", true, {unten, oben, unten, oben},
         {"start", "stop"}},
        {"Umschaltbefehl im Halte-Modus", false, {um, um}, {"start", "stop"}},
        {"Umschaltbefehl im Umschalt-Modus", true, {um, um}, {"start", "stop"}},
        {"Abbrechen und Pause ohne Aufnahme tun nichts", false, {esc, leer}, {}},
        {"Abbrechen während der Aufnahme", false, {unten, esc}, {"start", "abbrechen"}},
        {"Pause: oben und Umschalten tun nichts, Abbrechen verwirft", false, {unten, leer, oben, um, esc},
         {"start", "pause_um", "abbrechen"}},
        {"Pause und weiter, dann oben stoppt nicht mehr (losgelassen in der Pause)", false,
         {unten, leer, oben, leer, oben}, {"start", "pause_um", "pause_um"}},
    };
    for (const auto& f : faelle) {
        Modus m(f.umschalten);
        Steuerprobe s;
        Hoerzustand z = fern_hoerzustand(s);
        for (U b : f.befehle) fernschritt(z, b);
        EXPECT_EQ(s.rufe, f.rufe) << f.name;
    }
}

// A private runtime folder for the socket, as the session sets it up.
struct Laufzeit {
    test::TempHeim heim;
    fs::path ordner = heim.pfad() / "laufzeit";
    std::string alt;
    bool hatte_alt = false;
    Laufzeit() {
        fs::create_directories(ordner);
        ::chmod(ordner.c_str(), 0700);
        if (const char* a = std::getenv("XDG_RUNTIME_DIR")) {
            alt = a;
            hatte_alt = true;
        }
        ::setenv("XDG_RUNTIME_DIR", ordner.c_str(), 1);
    }
    ~Laufzeit() {
        if (hatte_alt) {
            ::setenv("XDG_RUNTIME_DIR", alt.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }
};

// Collects what the receiving end accepted.
struct Eingang {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Fernbefehl> befehle;
    std::vector<std::optional<std::int64_t>> zeiten;
    Fernempfang::Annahme annahme() {
        return [this](const Fernzeile& z) {
            std::lock_guard lock(m);
            befehle.push_back(z.befehl);
            zeiten.push_back(z.zeit);
            cv.notify_all();
        };
    }
    std::vector<Fernbefehl> liste() {
        std::lock_guard lock(m);
        return befehle;
    }
};

// Sends raw bytes and answers what came back until the other side closed.
std::string roh_senden(const fs::path& pfad, const std::string& bytes, bool schreiben_beenden) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, pfad.c_str(), sizeof(a.sun_path) - 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return "keine Verbindung";
    // The receiver may close before taking everything of an overlong line: the send can fail then.
    if (!bytes.empty()) [[maybe_unused]] const ssize_t n = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (schreiben_beenden) ::shutdown(fd.get(), SHUT_WR);
    std::string antwort;
    char c[256];
    ssize_t n;
    while ((n = ::recv(fd.get(), c, sizeof(c), 0)) > 0) antwort.append(c, static_cast<size_t>(n));
    return antwort;
}

TEST(Fernempfang, BefehleKommenInReihenfolgeAnSocketNurFuerDenBenutzer) {
    Laufzeit l;
    Eingang e;
    const fs::path pfad = fern_pfad();
    EXPECT_EQ(pfad, l.ordner / "orvane.sock");
    {
        Fernempfang empfang(pfad, e.annahme(), ::geteuid());
        struct stat st{};
        ASSERT_EQ(::stat(pfad.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::vector<Fernbefehl> alle = {Fernbefehl::taste_unten, Fernbefehl::pause, Fernbefehl::pause,
                                              Fernbefehl::taste_oben, Fernbefehl::taste_umschalten,
                                              Fernbefehl::abbrechen};
        for (auto b : alle) EXPECT_NO_THROW(fernbefehl_senden(b, pfad));
        EXPECT_EQ(e.liste(), alle);

        // Unknown words, a line that never ends within the limit, a client that sends nothing.
        EXPECT_EQ(roh_senden(pfad, "starten\n", false), "unbekannt\n");
        EXPECT_EQ(roh_senden(pfad, std::string(100000, 'a'), false), "unbekannt\n");
        EXPECT_EQ(roh_senden(pfad, "taste-unten", true), "unbekannt\n") << "a line without its end";
        EXPECT_EQ(roh_senden(pfad, "", false), "unbekannt\n") << "silence ends after the read time";
        EXPECT_EQ(e.liste().size(), alle.size());
        EXPECT_NO_THROW(fernbefehl_senden(Fernbefehl::taste_oben, pfad)) << "still serving";
    }
    EXPECT_FALSE(fs::exists(pfad)) << "the socket goes with the receiver";
    try {
        fernbefehl_senden(Fernbefehl::taste_unten, pfad);
        ADD_FAILURE() << "sent without a receiver";
    } catch (const FernFehler& f) {
        EXPECT_NE(std::string(f.what()).find("Sprechwerk läuft nicht"), std::string::npos) << f.what();
    }
}

// The instance's receiver with a raw client that sends the release before the press, as a
// compositor's two binding processes may.
TEST(Fernempfang, VertauschteBefehleLassenKeineAufnahmeOffen) {
    Laufzeit l;
    Modus m(false);
    Steuerprobe s;
    auto empfang = fernempfang_starten(s);
    ASSERT_TRUE(empfang);
    const fs::path pfad = fern_pfad();
    auto senden = [&](const std::string& zeile) {
        EXPECT_EQ(roh_senden(pfad, zeile + "\n", false), "ok\n") << zeile;
        hauptschleife_pumpen(std::chrono::milliseconds(20));
    };
    senden("taste-oben 2000");
    senden("taste-unten 1000");
    EXPECT_TRUE(s.rufe.empty()) << "the older press starts nothing";
    EXPECT_FALSE(s.laeuft());
    senden("taste-unten 3000");
    senden("taste-oben 4000");
    EXPECT_EQ(s.rufe, (std::vector<std::string>{"start", "stop"}));
    senden("taste-unten 5000");
    senden("taste-oben");  // an older sender: carried out
    EXPECT_EQ(s.rufe, (std::vector<std::string>{"start", "stop", "start", "stop"}));
    // The program itself sends the time its process started.
    Eingang e;
    empfang.reset();
    Fernempfang roh(pfad, e.annahme(), ::geteuid());
    const auto vorher = std::chrono::steady_clock::now().time_since_epoch();
    const test::Lauf lauf = test::sprechwerk({"--taste-unten"}, 20);
    const auto nachher = std::chrono::steady_clock::now().time_since_epoch();
    ASSERT_EQ(lauf.status, 0) << lauf.fehler;
    ASSERT_EQ(e.zeiten.size(), 1u);
    ASSERT_TRUE(e.zeiten[0]);
    EXPECT_GT(*e.zeiten[0], std::chrono::duration_cast<std::chrono::nanoseconds>(vorher).count());
    EXPECT_LT(*e.zeiten[0], std::chrono::duration_cast<std::chrono::nanoseconds>(nachher).count());
}

TEST(Fernempfang, FremderBenutzerWirdAbgewiesen) {
    Laufzeit l;
    Eingang e;
    const fs::path pfad = fern_pfad();
    // The peer check on its own: a receiver that admits only another user refuses this one.
    {
        Fernempfang empfang(pfad, e.annahme(), ::geteuid() + 1);
        EXPECT_THROW(fernbefehl_senden(Fernbefehl::taste_unten, pfad), FernFehler);
        EXPECT_TRUE(e.liste().empty());
    }
    if (::geteuid() != 0) GTEST_SKIP() << "changing to another user needs root";
    // A real other user does not even get through the socket's mode.
    Fernempfang empfang(pfad, e.annahme(), ::geteuid());
    // Let the other user through the folders, so that only the socket's own mode stands in the way.
    ::chmod(l.heim.pfad().c_str(), 0711);
    ::chmod(l.ordner.c_str(), 0711);
    const pid_t kind = ::fork();
    if (kind == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, pfad.c_str(), sizeof(a.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) ::_exit(0);
        ::_exit(errno == EACCES ? 2 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(kind, &status, 0), kind);
    ::chmod(l.ordner.c_str(), 0700);
    ::chmod(l.heim.pfad().c_str(), 0700);
    EXPECT_EQ(WEXITSTATUS(status), 2) << "0: connected, 3: no user change, 4: other error";
    EXPECT_TRUE(e.liste().empty());
}

TEST(Fernempfang, LaufzeitordnerMussPrivatSein) {
    Laufzeit l;
    ::chmod(l.ordner.c_str(), 0755);
    EXPECT_THROW(fern_pfad(), FernFehler);
    ::chmod(l.ordner.c_str(), 0700);
    EXPECT_NO_THROW(fern_pfad());
    ::setenv("XDG_RUNTIME_DIR", "laufzeit", 1);
    EXPECT_THROW(fern_pfad(), FernFehler) << "a relative folder";
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_THROW(fern_pfad(), FernFehler);
}

TEST(Fernempfang, AltlastWirdErsetztLebenderSocketNicht) {
    Laufzeit l;
    Eingang e;
    const fs::path pfad = fern_pfad();
    {
        // A socket file nobody listens on any more: bound, then its owner gone.
        Fd tot(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, pfad.c_str(), sizeof(a.sun_path) - 1);
        ASSERT_EQ(::bind(tot.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    }
    ASSERT_TRUE(fs::exists(pfad));
    Fernempfang empfang(pfad, e.annahme(), ::geteuid());
    EXPECT_THROW(Fernempfang(pfad, e.annahme(), ::geteuid()), FernFehler) << "a live one stays";
    EXPECT_NO_THROW(fernbefehl_senden(Fernbefehl::pause, pfad)) << "and keeps serving";
    const fs::path datei = l.ordner / "kein.sock";
    test::datei_schreiben(datei, "daten");
    EXPECT_THROW(Fernempfang(datei, e.annahme(), ::geteuid()), FernFehler);
    EXPECT_EQ(test::datei_lesen(datei), "daten") << "a file of another kind is not removed";
}

TEST(Fernbefehl, OhneLaufendesSprechwerkEineZeileUndStatusEins) {
    Laufzeit l;
    for (const char* option :
         {"--taste-unten", "--taste-oben", "--taste-umschalten", "--abbrechen", "--pause", "--letzten-einfuegen"}) {
        const test::Lauf lauf = test::sprechwerk({option}, 20);
        EXPECT_EQ(lauf.status, 1) << option;
        EXPECT_EQ(lauf.fehler, std::string(option) + ": Sprechwerk läuft nicht (niemand hört auf „" +
                                   (l.ordner / "orvane.sock").string() + "\"), der Befehl ging nicht raus.\n");
        EXPECT_EQ(lauf.aus, "");
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    const test::Lauf lauf = test::sprechwerk({"--pause"}, 20);
    EXPECT_EQ(lauf.status, 1);
    EXPECT_NE(lauf.fehler.find("XDG_RUNTIME_DIR ist nicht gesetzt"), std::string::npos) << lauf.fehler;
}

TEST(Fernbefehl, ProgrammSendetAnDenEmpfaenger) {
    Laufzeit l;
    Eingang e;
    Fernempfang empfang(fern_pfad(), e.annahme(), ::geteuid());
    const test::Lauf lauf = test::sprechwerk({"--taste-umschalten"}, 20);
    EXPECT_EQ(lauf.status, 0) << lauf.fehler;
    EXPECT_EQ(lauf.aus + lauf.fehler, "");
    EXPECT_EQ(e.liste(), std::vector<Fernbefehl>{Fernbefehl::taste_umschalten});
}

// The executable alone in a folder, without the program module beside it: remote commands go out
// all the same (several: the first in the command table's order); every other mode, and a remote
// command given together with another option, needs the module and says which file is missing.
TEST(Fernbefehl, ProgrammOhneModulSendetBefehleUndNenntDasFehlendeModul) {
    Laufzeit l;
    const fs::path ordner = l.heim.pfad() / "nur-programm";
    fs::create_directories(ordner);
    fs::copy_file(SPRECHWERK_BIN, ordner / "sprechwerk");
    const std::string programm = (ordner / "sprechwerk").string();
    const std::string modul = (ordner / PROGRAMM_MODUL).string();

    const test::Lauf ohne = test::ausfuehren({programm, "--taste-unten"}, 20);
    EXPECT_EQ(ohne.status, 1);
    EXPECT_EQ(ohne.fehler, "--taste-unten: Sprechwerk läuft nicht (niemand hört auf „" +
                               (l.ordner / "orvane.sock").string() + "\"), der Befehl ging nicht raus.\n");
    {
        Eingang e;
        Fernempfang empfang(fern_pfad(), e.annahme(), ::geteuid());
        const test::Lauf lauf = test::ausfuehren({programm, "--pause", "--taste-oben", "--pause"}, 20);
        EXPECT_EQ(lauf.status, 0) << lauf.fehler;
        EXPECT_EQ(lauf.aus + lauf.fehler, "");
        EXPECT_EQ(e.liste(), std::vector<Fernbefehl>{Fernbefehl::taste_oben});
    }

    const std::string fehlt = "Das Programmmodul „" + modul + "\" lässt sich nicht laden: " + modul +
                              ": cannot open shared object file: No such file or directory\n";
    for (const auto& argumente : std::vector<std::vector<std::string>>{
             {"--version"}, {}, {"--help", "--pause"}, {"--taste-unten", "-x"}}) {
        std::vector<std::string> argv = {programm};
        argv.insert(argv.end(), argumente.begin(), argumente.end());
        const test::Lauf lauf = test::ausfuehren(argv, 20);
        EXPECT_EQ(lauf.status, 1) << argv.size();
        EXPECT_EQ(lauf.aus, "");
        EXPECT_EQ(lauf.fehler, fehlt);
    }
    test::datei_schreiben(modul, "kein Modul");
    const test::Lauf kaputt = test::ausfuehren({programm, "--version"}, 20);
    EXPECT_EQ(kaputt.status, 1);
    EXPECT_EQ(kaputt.fehler.rfind("Das Programmmodul „" + modul + "\" lässt sich nicht laden: " + modul + ": ", 0), 0u)
        << kaputt.fehler;
    EXPECT_NE(kaputt.fehler.find("file too short"), std::string::npos) << kaputt.fehler;
}

}  // namespace
}  // namespace orvane
