// The settings page's trial dictation: the page waits (and keeps asking), the next text goes to it.
#include "ledger/probediktat.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Uhr = Probediktat::Uhr;
using std::chrono::seconds;

TEST(Probediktat, OhneWartendeSeiteNimmtEsNichts) {
    Probediktat p;
    const auto t = Uhr::now();
    EXPECT_FALSE(p.abgeben("Hallo", t));
    EXPECT_FALSE(p.scheitern("Fehler", t));
    const auto st = p.stand(t);
    EXPECT_FALSE(st.wartet);
    EXPECT_FALSE(st.text.has_value());
    EXPECT_EQ(st.fehler, "");
}

TEST(Probediktat, EinTextBeendetDasWartenUndBleibtZumAbholen) {
    Probediktat p;
    const auto t = Uhr::now();
    p.beginnen(t);
    EXPECT_TRUE(p.scheitern("Kein Text erkannt.", t + seconds(1)));
    EXPECT_EQ(p.stand(t + seconds(1)).fehler, "Kein Text erkannt.");
    EXPECT_TRUE(p.abgeben("Hallo Welt", t + seconds(2)));
    EXPECT_FALSE(p.abgeben("Zweiter", t + seconds(3))) << "the second text goes to the cursor";
    const auto st = p.stand(t + seconds(3));
    EXPECT_FALSE(st.wartet);
    EXPECT_EQ(st.text, "Hallo Welt");
    EXPECT_EQ(st.fehler, "") << "the failure before the text is over";
    p.beginnen(t + seconds(4));
    EXPECT_FALSE(p.stand(t + seconds(4)).text.has_value()) << "a new wait forgets the earlier text";
}

// The wait holds while the page asks; a page that stopped asking (a closed window) takes nothing.
TEST(Probediktat, WartenHaeltNurSolangeDieSeiteFragt) {
    Probediktat p;
    const auto t = Uhr::now();
    p.beginnen(t);
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(p.stand(t + i * (Probediktat::HALTEN - seconds(1))).wartet) << i;
    const auto zuletzt = t + 5 * (Probediktat::HALTEN - seconds(1));
    EXPECT_TRUE(p.abgeben("noch da", zuletzt + Probediktat::HALTEN));
    p.beginnen(t);
    EXPECT_FALSE(p.abgeben("zu spät", t + Probediktat::HALTEN + seconds(1)));
    EXPECT_FALSE(p.stand(t + Probediktat::HALTEN + seconds(1)).wartet);
    p.beginnen(t);
    p.beenden();
    EXPECT_FALSE(p.abgeben("aufgegeben", t));
}

}  // namespace
}  // namespace orvane
