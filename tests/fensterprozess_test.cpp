// The running program's side of the settings window, against stand-in window processes (shell
// scripts speaking the channel on descriptor 3): the address goes over the channel and never on
// the command line, a second showing reaches the running process instead of starting another, a
// failure comes back with its reason, and a window closed meanwhile is started anew.
#include "plattform/fenster.hpp"
#include "plattform/hauptschleife.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane {
namespace {
namespace fs = std::filesystem;

struct Fensterkanal : ::testing::Test {
    test::TempHeim heim;
    fs::path spur = heim.pfad() / "spur.txt";
    std::vector<std::optional<std::string>> antworten;

    // A stand-in that notes its start with its arguments and the address it read, then answers
    // each showing; `ende` runs after the first answer (exit: the window was closed).
    fs::path fenster(const std::string& name, const std::string& erst, const std::string& ende = "") {
        const fs::path p = heim.pfad() / name;
        test::skript_schreiben(p, "read -r adresse <&3\n"
                                  "echo \"start $* $adresse\" >> '" + spur.string() + "'\n" + erst + "\n" + ende +
                                      "\nwhile read -r zeile <&3; do echo \"$zeile\" >> '" + spur.string() +
                                      "'; echo gezeigt >&3; done\n");
        return p;
    }
    Einstellungsfenster::Gezeigt merken() {
        return [this](const std::optional<std::string>& f) { antworten.push_back(f); };
    }
    bool warten_auf(std::size_t anzahl) {
        for (auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             antworten.size() < anzahl && std::chrono::steady_clock::now() < ende;)
            hauptschleife_pumpen(std::chrono::milliseconds(20));
        return antworten.size() >= anzahl;
    }
};

TEST_F(Fensterkanal, EinProzessDieAdresseNurImKanalUndJedesZeigenBeantwortet) {
    const auto f = einstellungsfenster("http://127.0.0.1:4711/?t=geheim", fenster("fenster", "echo gezeigt >&3").string());
    f->zeigen(merken());
    ASSERT_TRUE(warten_auf(1));
    f->zeigen(merken());
    f->zeigen(merken());
    ASSERT_TRUE(warten_auf(3));
    EXPECT_EQ(antworten, (std::vector<std::optional<std::string>>(3, std::nullopt)));
    EXPECT_EQ(test::datei_lesen(spur), "start --fenster http://127.0.0.1:4711/?t=geheim\nzeigen\nzeigen\n")
        << "one process; its only argument is the mode, the address came over the channel";
}

TEST_F(Fensterkanal, FehlerKommtMitSeinemGrund) {
    const auto f = einstellungsfenster("http://127.0.0.1:4711/?t=x",
                                       fenster("fenster", "echo 'fehler Fenstermodul /x/orvane_fenster.so fehlt' >&3; exit 1").string());
    f->zeigen(merken());
    ASSERT_TRUE(warten_auf(1));
    EXPECT_EQ(antworten[0], "Fenstermodul /x/orvane_fenster.so fehlt");

    const auto ohne = einstellungsfenster("http://127.0.0.1:4711/?t=x", (heim.pfad() / "fehlt").string());
    ohne->zeigen(merken());
    ASSERT_TRUE(warten_auf(2));
    ASSERT_TRUE(antworten[1].has_value());
    EXPECT_NE(antworten[1]->find("für das Fenster nicht startbar"), std::string::npos) << *antworten[1];

    // Ended before its window ever stood there: a failure, not a new start.
    const auto stumm = einstellungsfenster("http://127.0.0.1:4711/?t=x", fenster("stumm", "exit 0").string());
    stumm->zeigen(merken());
    ASSERT_TRUE(warten_auf(3));
    EXPECT_EQ(antworten[2], "Das Fenster endete, bevor es erschien.");
}

TEST_F(Fensterkanal, GeschlossenesFensterKommtInEinemNeuenProzess) {
    // Shows its window, then ends as a closed window's process does.
    const auto f = einstellungsfenster("http://127.0.0.1:4711/?t=x", fenster("fenster", "echo gezeigt >&3", "exit 0").string());
    f->zeigen(merken());
    ASSERT_TRUE(warten_auf(1));
    hauptschleife_pumpen(std::chrono::milliseconds(300));  // the end of the channel arrives
    f->zeigen(merken());
    ASSERT_TRUE(warten_auf(2));
    EXPECT_EQ(antworten, (std::vector<std::optional<std::string>>(2, std::nullopt)));
    EXPECT_EQ(test::datei_lesen(spur), "start --fenster http://127.0.0.1:4711/?t=x\nstart --fenster http://127.0.0.1:4711/?t=x\n");
}

}  // namespace
}  // namespace orvane
