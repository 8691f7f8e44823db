// A flood of idle connections to the control server, as any local user can open them without the
// token: the program lives with a low limit of open files, a dictation meanwhile is delivered, and
// the server answers again once the flood has gone.
#include "basis/c_griff.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "tests/hilfe/steuerverbindung.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orvane {
namespace {
namespace fs = std::filesystem;
using test::Hintergrundlauf;

constexpr int DATEIGRENZE = 200;
constexpr int FLUT = 300;

TEST(Flut, LeerlaufendeVerbindungenUeberDerDateigrenzeKostenKeinDiktat) {
    test::sitzungsbus();
    test::x_server();
    test::ton_server();
    test::TempHeim heim;
    test::Testdienst dienst{test::Testdienst::Art::http};
    const fs::path laufzeit = heim.pfad() / "laufzeit";
    fs::create_directories(laufzeit);
    ::chmod(laufzeit.c_str(), 0700);
    const std::string alte_laufzeit = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::setenv("XDG_RUNTIME_DIR", laufzeit.c_str(), 1);
    const fs::path sprache = test::sprache_wav("Guten Morgen, das ist ein Diktat.", heim.pfad());
    konfig_speichern(Wert{{"server", dienst.adresse()}, {"server_token", "geheim"}, {"taste", "fn"},
                          {"modus", "halten"}, {"toene", false}});
    // The test opens more sockets than the program may: its own limit must allow them.
    rlimit eigene{};
    ::getrlimit(RLIMIT_NOFILE, &eigene);
    if (eigene.rlim_cur < FLUT + 100) {
        eigene.rlim_cur = std::min<rlim_t>(eigene.rlim_max, FLUT + 100);
        ::setrlimit(RLIMIT_NOFILE, &eigene);
    }
    {
        // From a terminal: the settings window stays closed.
        Hintergrundlauf p({"script", "-qfec",
                           "prlimit --nofile=" + std::to_string(DATEIGRENZE) + " '" + SPRECHWERK_BIN + "'", "/dev/null"});
        ASSERT_TRUE(p.warte_auf("Bereit.", 60)) << p.aus();
        const std::string marke = test::datei_lesen(MARKE());
        const int port = std::stoi(marke.substr(marke.rfind(':') + 1));

        std::vector<Fd> flut;
        for (int i = 0; i < FLUT; ++i)
            if (Fd s = test::verbinden(port)) flut.push_back(std::move(s));
        EXPECT_GT(flut.size(), static_cast<std::size_t>(DATEIGRENZE)) << "the flood must exceed the program's limit";

        const test::Lauf unten = test::sprechwerk({"--taste-unten"}, 20);
        ASSERT_EQ(unten.status, 0) << unten.fehler << p.aus();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the capture starts with a delay
        test::abspielen(sprache);
        const test::Lauf oben = test::sprechwerk({"--taste-oben"}, 20);
        ASSERT_EQ(oben.status, 0) << oben.fehler << p.aus();
        ASSERT_TRUE(test::warten_bis(30, [&] { return !dienst.anfragen().empty(); })) << p.aus();
        std::string buch;
        EXPECT_TRUE(test::warten_bis(10, [&] { return !(buch = test::datei_lesen(LOG())).empty(); })) << p.aus();
        EXPECT_EQ(std::count(buch.begin(), buch.end(), '\n'), 1) << p.aus();

        flut.clear();
        std::string antwort;
        EXPECT_TRUE(test::warten_bis(10, [&] {
            return (antwort = test::gesund_fragen(port)).find("\"sprechwerk\"") != std::string::npos;
        }))
            << antwort << p.aus();
        EXPECT_EQ(p.warten(0.1), -1) << "the program lives\n" << p.aus();
        EXPECT_EQ(p.beenden(), 0) << p.aus();
    }
    ::setenv("XDG_RUNTIME_DIR", alte_laufzeit.c_str(), 1);
}

}  // namespace
}  // namespace orvane
