// The core and its tests build without any desktop library: only the program and the desktop
// tests link the desktop layer.
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace orvane {
namespace {

TEST(Kernbindung, EinheitstestsLadenKeineOberflaechenbibliothek) {
    const std::string selbst = std::filesystem::read_symlink("/proc/self/exe").string();
    const test::Lauf l = test::ausfuehren({"ldd", selbst}, 30);
    ASSERT_EQ(l.status, 0) << l.fehler;
    ASSERT_NE(l.aus.find("libc.so"), std::string::npos) << l.aus;
    for (const char* bibliothek : {"libgtk", "libgdk", "libX11", "libXi.", "libXtst", "libatspi", "libpulse",
                                   "libavcodec", "libavformat", "libavutil", "libswresample", "libcairo",
                                   "libpango", "libwebkit", "libayatana", "libevdev"})
        EXPECT_EQ(l.aus.find(bibliothek), std::string::npos) << bibliothek << " in\n" << l.aus;
}

}  // namespace
}  // namespace orvane
