// The one child-process runner: input on standard input, output streams apart, a time limit.
#include "plattform/prozess.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(Kindprozess, EingabeKommtAufStandardeingabeUndDieStroemeBleibenGetrennt) {
    const Kindlauf l = prozess_fuehren({"sh", "-c", "cat; echo Fehlerzeile >&2; exit 3"}, "Grüße\nzwei", 5000ms);
    EXPECT_EQ(l.status, 3);
    EXPECT_EQ(l.aus, "Grüße\nzwei");
    EXPECT_EQ(l.fehler, "Fehlerzeile\n");
}

TEST(Kindprozess, GrosseEingabeOhneLeserBeendetDiesenProzessNicht) {
    // The program ends without reading: writing the rest must not raise SIGPIPE here.
    const Kindlauf l = prozess_fuehren({"true"}, std::string(1 << 20, 'x'), 5000ms);
    EXPECT_EQ(l.status, 0);
}

TEST(Kindprozess, UeberDerGrenzeWirdEsBeendetUndDerStatusIstMinusEins) {
    const auto anfang = std::chrono::steady_clock::now();
    const Kindlauf l = prozess_fuehren({"sleep", "5"}, "", 200ms);
    EXPECT_EQ(l.status, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - anfang, 2s);
}

TEST(Kindprozess, DasEndeDesProgrammsZaehltNichtDasSeinerStroeme) {
    // A process left behind holds standard output open, as wl-copy's serving process does.
    const auto anfang = std::chrono::steady_clock::now();
    const Kindlauf l = prozess_fuehren({"sh", "-c", "echo da; sleep 3 & exit 0"}, "", 2500ms);
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.aus, "da\n");
    EXPECT_LT(std::chrono::steady_clock::now() - anfang, 2s);
}

TEST(Kindprozess, FehlendesProgrammWirdBeimNamenGenannt) {
    for (auto bindung : {Kindprozess::Bindung::frei, Kindprozess::Bindung::an_faden}) {
        try {
            Kindprozess k({"gibt-es-nicht-orvane"}, bindung);
            ADD_FAILURE() << "started";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "gibt-es-nicht-orvane lässt sich nicht starten (ist es installiert?)");
        }
    }
}

TEST(Kindprozess, AmFadenGestartetWartetEsAufDasEndeSeinerEingabe) {
    Kindprozess k({"sh", "-c", "cat >/dev/null; echo los"}, Kindprozess::Bindung::an_faden);
    const Kindlauf l = k.abwarten("", 5000ms);
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.aus, "los\n");
}

TEST(Kindprozess, UnabgewartetFallengelassenHandeltEsNichtMehr) {
    const std::filesystem::path spur =
        std::filesystem::temp_directory_path() / ("orvane-kind-" + std::to_string(::getpid()));
    std::filesystem::remove(spur);
    {
        Kindprozess k({"sh", "-c", "sleep 0.3; touch '" + spur.string() + "'"});
    }
    std::this_thread::sleep_for(800ms);
    EXPECT_FALSE(std::filesystem::exists(spur));
    std::filesystem::remove(spur);
}

}  // namespace
}  // namespace orvane
