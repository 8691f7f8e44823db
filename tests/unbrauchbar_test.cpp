// Numbers that no setting can hold (NaN, Infinity, absurdly large), as a hand-edited settings file
// may bring them: they count as the default, the page is told so, and no answer carries them.
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "fenster/steuerung.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

TEST(UnbrauchbareZahl, GiltAlsVorgabeWirdGenanntUndBleibtAusDerAntwort) {
    for (const char* wert : {"NaN", "Infinity", "-Infinity", "1e308", "-2e9"}) {
        SCOPED_TRACE(wert);
        test::TempHeim heim;
        test::datei_schreiben(KONFIG(), std::string(R"({"kontingent_stunden": )") + wert + "}");
        EXPECT_EQ(konfig_zahl(konfig(), "kontingent_stunden"), 10.0);
        std::vector<std::string> hinweise;
        const Wert gezeigt = konfig_gezeigt(konfig(), hinweise);
        EXPECT_EQ(gezeigt["kontingent_stunden"], 10.0);
        ASSERT_EQ(hinweise.size(), 1u);
        EXPECT_NE(hinweise[0].find("„kontingent_stunden\""), std::string::npos) << hinweise[0];

        const Steuerung s(4711, "tok");
        Anfrage a;
        a.methode = "GET";
        a.ziel = "/api/stand?t=tok";
        a.kopf = {{"Host", "127.0.0.1:4711"}};
        const Steuerantwort r = s.beantworten(a);
        EXPECT_EQ(r.status, 200);
        const Wert antwort = Wert::parse(r.koerper, nullptr, false);
        ASSERT_FALSE(antwort.is_discarded()) << r.koerper;
        EXPECT_EQ(antwort["einstellungen"]["kontingent_stunden"], 10.0);
        EXPECT_EQ(antwort["verbrauch"]["kontingent_sekunden"], 36000.0);
        EXPECT_EQ(antwort["hinweise"].size(), 1u);
    }
    // A usable value stays as it is, with no note.
    test::TempHeim heim;
    test::datei_schreiben(KONFIG(), R"({"kontingent_stunden": 2.5})");
    std::vector<std::string> hinweise;
    EXPECT_EQ(konfig_gezeigt(konfig(), hinweise)["kontingent_stunden"], 2.5);
    EXPECT_TRUE(hinweise.empty());
}

}  // namespace
}  // namespace orvane
