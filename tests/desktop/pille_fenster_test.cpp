#include "basis/ausgabe.hpp"
#include "feedback/overlay.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/prozess.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <sstream>

namespace orvane {
namespace {
namespace fs = std::filesystem;

// Xvfb is 1280 × 800: the pill's place on the screen.
constexpr int PILLE_X = (1280 - 118) / 2;
constexpr int PILLE_Y = 800 - 16 - 30;
// The screenshot: the pill with a margin of 20 pixels.
constexpr int RAND = 20;
constexpr int BILD_B = 118 + 2 * RAND;
constexpr int BILD_H = 30 + 2 * RAND;
// The window below the pill (xev's, white).
constexpr int UNTEN_R = 255, UNTEN_G = 255, UNTEN_B = 255;

struct Bild {
    std::string rgb;
    // The pixel at screen position (x, y).
    Rgba bei(int x, int y) const {
        const auto i = static_cast<std::size_t>(((y - PILLE_Y + RAND) * BILD_B + (x - PILLE_X + RAND)) * 3);
        return {static_cast<unsigned char>(rgb.at(i)), static_cast<unsigned char>(rgb.at(i + 1)),
                static_cast<unsigned char>(rgb.at(i + 2)), 255};
    }
    template <typename F>
    bool irgendwo(F passt) const {
        for (int y = PILLE_Y; y < PILLE_Y + 30; ++y)
            for (int x = PILLE_X; x < PILLE_X + 118; ++x)
                if (passt(bei(x, y))) return true;
        return false;
    }
};

bool nahe(Rgba p, int r, int g, int b, int toleranz) {
    return std::abs(p.r - r) <= toleranz && std::abs(p.g - g) <= toleranz && std::abs(p.b - b) <= toleranz;
}
bool ist_unten(Rgba p) { return nahe(p, UNTEN_R, UNTEN_G, UNTEN_B, 2); }

// Takes a screenshot of the pill's surroundings; also keeps it as PNG under `name`.
Bild aufnehmen(const std::string& name) {
    const std::string ausschnitt = format("%dx%d+%d+%d", BILD_B, BILD_H, PILLE_X - RAND, PILLE_Y - RAND);
    const fs::path ordner = fs::temp_directory_path() / "orvane-pille";
    fs::create_directories(ordner);
    const fs::path png = ordner / (name + ".png");
    const auto l = test::ausfuehren({"import", "-window", "root", "-crop", ausschnitt, "+repage", png.string()}, 20);
    if (l.status != 0) throw std::runtime_error("import: " + l.fehler);
    return {test::ausfuehren({"convert", png.string(), "-depth", "8", "rgb:-"}, 20).aus};
}

std::string ausgabe(const std::vector<std::string>& argv) {
    std::string s = test::ausfuehren(argv, 10).aus;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The X window id (decimal) of the 118 × 30 window at the pill's place, "" when there is none.
std::string pillen_id() {
    std::istringstream baum(test::ausfuehren({"xwininfo", "-root", "-children"}, 10).aus);
    const std::string geometrie = format("118x30+%d+%d", PILLE_X, PILLE_Y);
    for (std::string z; std::getline(baum, z);)
        if (z.find(geometrie) != std::string::npos) {
            std::istringstream w(z);
            std::string hex;
            w >> hex;
            return std::to_string(std::stoul(hex, nullptr, 16));
        }
    return "";
}

// xev's window covering the bottom of the screen, focused; it logs the clicks it receives.
class FensterDarunter {
public:
    explicit FensterDarunter(const std::string& name = "unten")
        : log_(fs::temp_directory_path() / format("orvane-xev-%d-%s.log", static_cast<int>(::getpid()), name.c_str())) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::execlp("xev", "xev", "-name", name.c_str(), "-geometry", "1280x300+0+500", "-event", "button",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        id = ausgabe({"xdotool", "search", "--sync", "--name", "^" + name + "$"});
        test::ausfuehren({"xdotool", "windowfocus", "--sync", id}, 10);
    }
    ~FensterDarunter() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        fs::remove(log_);
    }
    FensterDarunter(const FensterDarunter&) = delete;
    FensterDarunter& operator=(const FensterDarunter&) = delete;
    bool klick_erhalten() const { return test::datei_lesen(log_).find("ButtonPress event") != std::string::npos; }

    std::string id;

private:
    fs::path log_;
    pid_t pid_ = -1;
};

// Pumps the main loop until `bedingung` holds, at most 5 s.
template <typename F>
bool pumpen_bis(F bedingung) {
    for (int i = 0; i < 250 && !bedingung(); ++i) hauptschleife_pumpen(std::chrono::milliseconds(20));
    return bedingung();
}

// Shows mode `m` and takes screenshots until `erwartet` holds (the compositor paints a little later).
template <typename F>
Bild modus_aufnehmen(Overlay& o, Modus m, F erwartet, const std::string& name = "") {
    o.modus = m;
    o.takt_sichern();
    Bild b;
    for (int versuch = 0; versuch < 20; ++versuch) {
        pumpen_bis([&] { return o.view.modus == m; });
        hauptschleife_pumpen(std::chrono::milliseconds(100));
        o.halten = 0;  // keep "kopiert" and "fehler" on screen
        b = aufnehmen(name.empty() ? std::string(modus_name(m)) : name);
        if (erwartet(b)) break;
    }
    return b;
}

bool ist_akzent(Rgba p) { return p.r > 150 && p.r - p.g > 60 && p.g - p.b > 15; }

struct Fall {
    Modus modus;
    bool (*erwartet)(const Bild&);
    const char* was;
};

const Fall FAELLE[] = {
    {Modus::hoert, [](const Bild& b) { return ist_akzent(b.bei(PILLE_X + 23, PILLE_Y + 10)); }, "tall bar 0"},
    {Modus::pause, [](const Bild& b) { return b.irgendwo([](Rgba p) { return p.r > 200 && p.r - p.g > 100; }); },
     "red microphone"},
    {Modus::denkt, [](const Bild& b) { return b.irgendwo(ist_akzent) && !ist_akzent(b.bei(PILLE_X + 23, PILLE_Y + 10)); },
     "running light"},
    {Modus::kopiert, [](const Bild& b) { return b.irgendwo([](Rgba p) { return nahe(p, 245, 245, 245, 12); }); },
     "white word"},
    {Modus::fehler, [](const Bild& b) { return b.irgendwo([](Rgba p) { return p.r > 220 && p.r - p.g > 70 && p.g - p.b > 5; }); },
     "light red word"},
};

// Runs through every mode on the real window and checks what lies below the pill's edges.
void alle_modi(Overlay& o, bool mit_compositor) {
    for (const auto& f : FAELLE) {
        SCOPED_TRACE(std::string(modus_name(f.modus)));
        const Bild b = modus_aufnehmen(o, f.modus, f.erwartet, std::string(modus_name(f.modus)) + (mit_compositor ? "" : "-ohne-compositor"));
        EXPECT_TRUE(f.erwartet(b)) << f.was;
        // Outside the window and in its corners, outside the capsule, the window below shows.
        for (auto [x, y] : {std::pair{PILLE_X - 2, PILLE_Y + 15}, {PILLE_X + 119, PILLE_Y + 15}, {PILLE_X, PILLE_Y},
                            {PILLE_X + 117, PILLE_Y + 29}, {PILLE_X + 2, PILLE_Y + 1}, {PILLE_X + 59, PILLE_Y - 1},
                            {PILLE_X + 59, PILLE_Y + 30}})
            EXPECT_TRUE(ist_unten(b.bei(x, y))) << x - PILLE_X << "," << y - PILLE_Y;
        // Inside, the capsule's background: blended with the window below only under a compositor.
        const Rgba innen = b.bei(PILLE_X + 5, PILLE_Y + 15);
        const int grau = f.modus == Modus::pause ? 80 : 12;
        const double rest = mit_compositor ? 0.08 : 0.0;
        EXPECT_TRUE(nahe(innen, static_cast<int>(grau + rest * UNTEN_R), static_cast<int>(grau + rest * UNTEN_G),
                         static_cast<int>(grau + rest * UNTEN_B), 4))
            << innen.r << " " << innen.g << " " << innen.b;
    }
}

TEST(PillenFenster, OhneCompositorAufDieKapselZugeschnitten) {
    test::x_server();
    test::TempHeim heim;
    FensterDarunter darunter;
    Overlay o([] { return -12.0; });
    o.zeigen();
    alle_modi(o, false);
}

TEST(PillenFenster, UnterCompositorDurchscheinendUeberAllenFensternUndOhneFokus) {
    test::x_server();
    test::compositor();
    test::TempHeim heim;
    FensterDarunter darunter;
    ASSERT_EQ(ausgabe({"xdotool", "getwindowfocus"}), darunter.id);

    Overlay o([] { return -12.0; });
    const std::string pille = ausgabe({"xdotool", "search", "--name", "^Orvane$"});
    ASSERT_NE(pille, "");
    EXPECT_NE(ausgabe({"xwininfo", "-id", pille}).find("Map State: IsUnMapped"), std::string::npos);  // built hidden
    o.zeigen();
    ASSERT_TRUE(pumpen_bis([&] { return o.roh.size() >= 20; }));
    EXPECT_EQ(pillen_id(), pille);
    EXPECT_NE(ausgabe({"xwininfo", "-id", pille}).find("Map State: IsViewable"), std::string::npos);
    EXPECT_EQ(ausgabe({"xdotool", "getwindowfocus"}), darunter.id);

    // Clicks go through to the window below.
    test::ausfuehren({"xdotool", "mousemove", "--sync", std::to_string(PILLE_X + 59), std::to_string(PILLE_Y + 15)}, 10);
    test::ausfuehren({"xdotool", "click", "1"}, 10);
    EXPECT_TRUE(pumpen_bis([&] { return darunter.klick_erhalten(); }));

    alle_modi(o, true);
    EXPECT_EQ(ausgabe({"xdotool", "getwindowfocus"}), darunter.id);

    // A window opened later at the same place does not hide the pill for long.
    FensterDarunter spaeter("spaeter");
    const Bild ueber_neuem = modus_aufnehmen(o, Modus::hoert, FAELLE[0].erwartet, "hoert-ueber-neuem-fenster");
    EXPECT_TRUE(FAELLE[0].erwartet(ueber_neuem));

    // Another workspace: the pill stays.
    test::ausfuehren({"xdotool", "set_desktop", "1"}, 10);
    EXPECT_TRUE(pumpen_bis([] { return ausgabe({"xdotool", "get_desktop"}) == "1"; }));
    const Bild anderswo = modus_aufnehmen(o, Modus::hoert, FAELLE[0].erwartet, "hoert-arbeitsflaeche-2");
    EXPECT_TRUE(FAELLE[0].erwartet(anderswo));

    // Mode none hides it within a tick.
    o.modus = Modus::keiner;
    ASSERT_TRUE(pumpen_bis([&] { return o.timer == nullptr; }));
    test::ausfuehren({"xdotool", "set_desktop", "0"}, 10);
    hauptschleife_pumpen(std::chrono::milliseconds(100));
    EXPECT_NE(ausgabe({"xwininfo", "-id", pille}).find("Map State: IsUnMapped"), std::string::npos);
}

}  // namespace
}  // namespace orvane
