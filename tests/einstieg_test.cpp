// The program module's entry lets no exception cross into the executable that loaded it.
#include "frame/einstieg.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace orvane {
namespace {

TEST(Einstieg, GibtDenStatusDesLaufsZurueck) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(abgeschirmt([] { return 3; }), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Einstieg, AusnahmeWirdZurFehlerzeileMitStatusEins) {
    testing::internal::CaptureStderr();
    const int status = abgeschirmt([]() -> int { throw std::runtime_error("Datei kaputt"); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fehler: Datei kaputt\n");
    EXPECT_EQ(status, 1);
}

TEST(Einstieg, FremdeAusnahmeWirdAlsUnbekannterFehlerGemeldet) {
    testing::internal::CaptureStderr();
    const int status = abgeschirmt([]() -> int { throw 42; });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fehler: unbekannter Fehler\n");
    EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace orvane
