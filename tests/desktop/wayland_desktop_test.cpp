// The headless Wayland desktop of the harness: a native GTK window shows on it, gets the keyboard
// focus, and a virtual keyboard types into it.
#include "tests/hilfe/umgebung.hpp"
#include "tests/hilfe/wayland.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(WaylandDesktop, NativesTextfensterNimmtGetippteZeichen) {
    test::Hintergrundlauf fenster(test::unter_wayland({TEXTFENSTER, "feld"}));
    ASSERT_TRUE(fenster.warte_auf("bereit\n", 30)) << fenster.aus();
    const test::Lauf tippen = test::ausfuehren(test::unter_wayland({"wtype", "Grüße"}), 20);
    ASSERT_EQ(tippen.status, 0) << tippen.fehler;
    EXPECT_TRUE(fenster.warte_auf("text:Grüße\n", 10)) << fenster.aus();
}

}  // namespace
}  // namespace orvane
