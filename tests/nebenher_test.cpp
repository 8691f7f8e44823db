#include "dictation/nebenher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvane {
namespace {

TEST(Nebenher, LaeuftAufEinemFadenInDerReihenfolgeUndUeberstehtFehler) {
    std::promise<void> frei;
    std::shared_future<void> freigabe = frei.get_future().share();
    std::vector<int> folge;  // written only by the helper, read after nebenher_abwarten
    std::vector<std::thread::id> faeden;
    // The first job holds the helper: the caller goes on while its jobs wait.
    nebenher([freigabe] { freigabe.wait(); });
    for (int i = 0; i < 5; ++i) {
        nebenher([&, i] {
            folge.push_back(i);
            faeden.push_back(std::this_thread::get_id());
            if (i == 2) throw std::runtime_error("ein Auftrag scheitert");
        });
    }
    frei.set_value();
    nebenher_abwarten();
    EXPECT_EQ(folge, (std::vector<int>{0, 1, 2, 3, 4})) << "a failing job stops neither the helper nor the order";
    ASSERT_EQ(faeden.size(), 5u);
    for (const auto& f : faeden) {
        EXPECT_NE(f, std::this_thread::get_id());
        EXPECT_EQ(f, faeden.front()) << "one long-lived thread, not one per job";
    }
}

// A one-shot mode ends through exit() right after queueing a sound: the job runs to its end first
// instead of being cut off while the process's static objects are destroyed under it. (A fresh
// process, since a helper thread started earlier would not survive a fork.)
TEST(Nebenher, ExitWartetAufDieAuftraege) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            nebenher([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
            nebenher([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                std::fputs("zweiter Auftrag fertig\n", stderr);
            });
            std::exit(3);
        },
        testing::ExitedWithCode(3), "zweiter Auftrag fertig");
}

}  // namespace
}  // namespace orvane
