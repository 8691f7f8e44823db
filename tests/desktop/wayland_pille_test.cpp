// The pill as a layer surface on the headless sway: screenshots with grim, compared by pixels.
#include "tests/hilfe/umgebung.hpp"
#include "tests/hilfe/wayland.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace orvane {
namespace {
using namespace std::chrono_literals;

// The output is 1280 × 800; the pill is 118 × 30, 16 pixels above the bottom edge, centred.
constexpr int PILLE_X = (1280 - 118) / 2;
constexpr int PILLE_Y = 800 - 16 - 30;
// The screenshot: the pill with a margin of 10 pixels.
constexpr int RAND = 10;
constexpr int BILD_X = PILLE_X - RAND, BILD_Y = PILLE_Y - RAND;
constexpr int BILD_B = 118 + 2 * RAND, BILD_H = 30 + 2 * RAND;

struct Punkt {
    int r, g, b;
    bool operator==(const Punkt&) const = default;
};

struct Bild {
    std::string rgb;
    // The pixel at output position (x, y).
    Punkt bei(int x, int y) const {
        const auto i = static_cast<std::size_t>(((y - BILD_Y) * BILD_B + (x - BILD_X)) * 3);
        return {static_cast<unsigned char>(rgb.at(i)), static_cast<unsigned char>(rgb.at(i + 1)),
                static_cast<unsigned char>(rgb.at(i + 2))};
    }
    bool operator==(const Bild&) const = default;
};

// A screenshot of the pill's surroundings (binary PPM from grim, header stripped).
Bild aufnehmen() {
    std::ostringstream gebiet;
    gebiet << BILD_X << ',' << BILD_Y << ' ' << BILD_B << 'x' << BILD_H;
    const test::Lauf l = test::ausfuehren(test::unter_wayland({"grim", "-t", "ppm", "-g", gebiet.str(), "-"}), 20);
    if (l.status != 0) throw std::runtime_error("grim: " + l.fehler);
    // "P6\n<b> <h>\n255\n" and the pixels.
    std::istringstream kopf(l.aus);
    std::string art;
    int b = 0, h = 0, max = 0;
    kopf >> art >> b >> h >> max;
    if (art != "P6" || b != BILD_B || h != BILD_H || max != 255) throw std::runtime_error("grim: unerwartetes Bild");
    const auto beginn = static_cast<std::size_t>(kopf.tellg()) + 1;
    return {l.aus.substr(beginn, static_cast<std::size_t>(b * h * 3))};
}

bool rot(Punkt p) { return p.r > 240 && p.g < 15 && p.b < 15; }

// Takes screenshots until one fulfils `passt` (at most 10 s) and answers the last one.
template <typename F>
Bild warten_auf_bild(F passt) {
    const auto ende = std::chrono::steady_clock::now() + 10s;
    Bild bild = aufnehmen();
    while (!passt(bild) && std::chrono::steady_clock::now() < ende) {
        std::this_thread::sleep_for(50ms);
        bild = aufnehmen();
    }
    return bild;
}

// The process ID the program printed ("pid:<n>").
pid_t pid_von(const test::Hintergrundlauf& lauf) {
    const std::string aus = lauf.aus();
    const auto pos = aus.find("pid:");
    return pos == std::string::npos ? -1 : static_cast<pid_t>(std::atoi(aus.c_str() + pos + 4));
}

TEST(WaylandPille, EbeneErscheintUntenMittigUndVerschwindetWieder) {
    test::Hintergrundlauf pille(test::unter_wayland({WAYLAND_PILLE}));
    ASSERT_TRUE(pille.warte_auf("ebenen:ja\n", 30)) << pille.aus();
    ASSERT_TRUE(pille.warte_auf("pid:", 10)) << pille.aus();
    const Bild vorher = aufnehmen();
    const int mitte_x = PILLE_X + 59, mitte_y = PILLE_Y + 15;
    ASSERT_FALSE(rot(vorher.bei(mitte_x, mitte_y)));

    const pid_t pid = pid_von(pille);
    ASSERT_GT(pid, 0) << pille.aus();
    ::kill(pid, SIGUSR1);
    ASSERT_TRUE(pille.warte_auf("gezeigt\n", 10)) << pille.aus();
    const Bild gezeigt = warten_auf_bild([&](const Bild& b) { return rot(b.bei(mitte_x, mitte_y)); });
    EXPECT_TRUE(rot(gezeigt.bei(mitte_x, mitte_y)));
    // Its edges: inside red, two pixels outside as before.
    EXPECT_TRUE(rot(gezeigt.bei(mitte_x, PILLE_Y)));
    EXPECT_TRUE(rot(gezeigt.bei(mitte_x, PILLE_Y + 29)));
    EXPECT_TRUE(rot(gezeigt.bei(PILLE_X + 2, mitte_y)));
    EXPECT_TRUE(rot(gezeigt.bei(PILLE_X + 115, mitte_y)));
    for (auto [x, y] : {std::pair{mitte_x, PILLE_Y - 2}, {mitte_x, PILLE_Y + 31}, {PILLE_X - 2, mitte_y},
                        {PILLE_X + 119, mitte_y}})
        EXPECT_EQ(gezeigt.bei(x, y), vorher.bei(x, y)) << x << "," << y;

    ::kill(pid, SIGUSR2);
    ASSERT_TRUE(pille.warte_auf("weg\n", 10)) << pille.aus();
    EXPECT_TRUE(warten_auf_bild([&](const Bild& b) { return b == vorher; }) == vorher);
}

// On a display without layer surfaces (here X11) there is no pill, and showing it does nothing.
TEST(WaylandPille, OhneEbenenKeinePille) {
    test::x_server();
    test::Hintergrundlauf pille({"env", "-u", "WAYLAND_DISPLAY", "GDK_BACKEND=x11", WAYLAND_PILLE});
    ASSERT_TRUE(pille.warte_auf("ebenen:nein\n", 30)) << pille.aus();
    ASSERT_TRUE(pille.warte_auf("pid:", 10)) << pille.aus();
    ::kill(pid_von(pille), SIGUSR1);
    EXPECT_TRUE(pille.warte_auf("gezeigt\n", 10)) << pille.aus();
}

}  // namespace
}  // namespace orvane
