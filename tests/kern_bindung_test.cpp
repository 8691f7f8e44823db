// The core and its tests build without any desktop library: only the program and the desktop
// tests link the desktop layer.
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace orvane {
namespace {

// Fails the test for every desktop library that the binary at `pfad` loads.
void ohne_oberflaechenbibliothek(const std::string& pfad) {
    const test::Lauf l = test::ausfuehren({"ldd", pfad}, 30);
    ASSERT_EQ(l.status, 0) << l.fehler;
    ASSERT_NE(l.aus.find("libc.so"), std::string::npos) << l.aus;
    for (const char* bibliothek : {"libgtk", "libgdk", "libX11", "libXi.", "libXtst", "libatspi", "libpulse",
                                   "libavcodec", "libavformat", "libavutil", "libswresample", "libcairo",
                                   "libpango", "libwebkit", "libayatana", "libevdev", "libnotify", "libwayland"})
        EXPECT_EQ(l.aus.find(bibliothek), std::string::npos) << bibliothek << " in " << pfad << ":\n" << l.aus;
}

TEST(Kernbindung, EinheitstestsLadenKeineOberflaechenbibliothek) {
    ohne_oberflaechenbibliothek(std::filesystem::read_symlink("/proc/self/exe").string());
}

// The executable `sprechwerk` sends remote commands without the program module: it loads no desktop
// library, and it offers none of the program's own symbols to the module it loads.
TEST(Kernbindung, ProgrammdateiLaedtKeineOberflaechenbibliothekUndGibtNichtsEigenesPreis) {
    ohne_oberflaechenbibliothek(SPRECHWERK_BIN);
    const test::Lauf l = test::ausfuehren({"nm", "-D", "--defined-only", "-C", SPRECHWERK_BIN}, 30);
    ASSERT_EQ(l.status, 0) << l.fehler;
    EXPECT_EQ(l.aus.find("orvane"), std::string::npos) << l.aus;
}

// The program module offers the executable its entry and nothing else.
TEST(Kernbindung, ProgrammmodulGibtNurSeinenEinstiegPreis) {
    const test::Lauf l = test::ausfuehren({"nm", "-D", "--defined-only", PROGRAMM_MODUL_BIN}, 30);
    ASSERT_EQ(l.status, 0) << l.fehler;
    std::set<std::string> namen;
    std::istringstream zeilen(l.aus);
    for (std::string adresse, art, name; zeilen >> adresse >> art >> name;) namen.insert(name);
    EXPECT_EQ(namen, std::set<std::string>{"orvane_programm"}) << l.aus;
}

}  // namespace
}  // namespace orvane
