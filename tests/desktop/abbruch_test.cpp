#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

namespace orvane {
namespace {
namespace fs = std::filesystem;

// Shows the notice in a child process and clicks the button at `anteil` of the dialog's width
// (buttons fill the bottom row), again and again until the child has ended: a click is
// harmless to repeat, and the toolkit may take a while to take input on a busy machine.
test::Lauf hinweis_beantworten(const std::string& freigabe, double anteil) {
    test::x_server();
    auto probe = std::async(std::launch::async, [&] {
        return test::ausfuehren({ABBRUCH_PROBE, "Orvane darf die Tastatur nicht mithören", "Erklärung", freigabe}, 90);
    });
    test::Lauf suche = test::ausfuehren({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Orvane$"}, 60);
    std::string fenster = suche.aus.substr(0, suche.aus.find('\n'));
    test::Lauf mass = test::ausfuehren({"xdotool", "getwindowgeometry", "--shell", fenster}, 10);
    auto feld = [&](const std::string& name) {
        size_t p = mass.aus.find(name + "=");
        return p == std::string::npos ? 0 : std::stoi(mass.aus.substr(p + name.size() + 1));
    };
    const int x = static_cast<int>(feld("WIDTH") * anteil), y = feld("HEIGHT") - 12;
    for (int versuch = 0; versuch < 30; ++versuch) {
        test::ausfuehren({"xdotool", "mousemove", "--window", fenster, std::to_string(x), std::to_string(y), "click", "1"}, 10);
        if (probe.wait_for(std::chrono::seconds(1)) == std::future_status::ready) break;
    }
    return probe.get();
}

struct MitEinstellungsseite : ::testing::Test {
    test::TempHeim heim;
    fs::path geoeffnet = heim.pfad() / "geoeffnet.txt";
    void SetUp() override {
        fs::create_directories(heim.pfad() / "bin");
        test::skript_schreiben(heim.pfad() / "bin" / "gnome-control-center",
                               "printf '%s\\n' \"$@\" >> '" + geoeffnet.string() + "'");
        test::pfad_voran(heim.pfad() / "bin");
    }
};

TEST_F(MitEinstellungsseite, ErsterKnopfOeffnetDieSeiteUndEndetMitEins) {
    auto l = hinweis_beantworten("mikrofon", 0.25);
    EXPECT_EQ(l.status, 1) << l.aus << l.fehler;
    EXPECT_EQ(test::datei_lesen(geoeffnet), "sound\n");
}

TEST_F(MitEinstellungsseite, ZweiterKnopfOeffnetNichtsUndEndetMitEins) {
    auto l = hinweis_beantworten("mikrofon", 0.75);
    EXPECT_EQ(l.status, 1) << l.aus << l.fehler;
    EXPECT_FALSE(fs::exists(geoeffnet));
}

TEST_F(MitEinstellungsseite, OhneLinkNurOkUndNichtsGeoeffnet) {
    auto l = hinweis_beantworten("", 0.5);
    EXPECT_EQ(l.status, 1) << l.aus << l.fehler;
    EXPECT_FALSE(fs::exists(geoeffnet));
    EXPECT_EQ(l.aus, "");
}

}  // namespace
}  // namespace orvane
