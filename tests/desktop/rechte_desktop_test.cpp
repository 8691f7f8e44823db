#include "system/rechte.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace orvane {
namespace {

// Sets an environment variable (or removes it) for one scope.
class Umgebungswert {
public:
    Umgebungswert(const char* name, const std::optional<std::string>& wert) : name_(name) {
        if (const char* a = std::getenv(name)) alt_ = a;
        if (wert) {
            ::setenv(name, wert->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~Umgebungswert() {
        if (alt_) {
            ::setenv(name_, alt_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> alt_;
};

TEST(RechteStand, AufDemTestdesktopIstAllesDa) {
    test::x_server();
    test::ton_server();
    EXPECT_EQ(rechte_stand(), (Rechtestand{true, true, true}));
}

TEST(RechteStand, OhneBildschirmFehlenTastaturUndEinfuegen) {
    test::ton_server();
    Umgebungswert anzeige("DISPLAY", std::nullopt);
    EXPECT_EQ(rechte_stand(), (Rechtestand{false, false, true}));
}

TEST(RechteStand, OhneTonserverFehltDasMikrofon) {
    test::x_server();
    test::TempHeim heim;
    Umgebungswert ton("PULSE_SERVER", "unix:" + (heim.pfad() / "kein-server").string());
    EXPECT_EQ(rechte_stand(), (Rechtestand{true, true, false}));
}

TEST(RechteStand, TonserverOhneQuelleFehltDasMikrofon) {
    test::eigener_desktop();  // it takes the sound server's sink away for a while
    test::x_server();
    test::ton_server();
    // A sink's monitor is the only source; with the sink gone there is no default source.
    ASSERT_EQ(test::ausfuehren({"pactl", "load-module", "module-null-sink", "sink_name=weg"}).status, 0);
    ASSERT_EQ(test::ausfuehren({"pactl", "set-default-source", "weg.monitor"}).status, 0);
    ASSERT_EQ(test::ausfuehren({"pactl", "unload-module", "module-null-sink"}).status, 0);
    const Rechtestand stand = rechte_stand();
    test::ausfuehren({"pactl", "load-module", "module-null-sink", "sink_name=stumm", "rate=48000"});
    test::ausfuehren({"pactl", "set-default-sink", "stumm"});
    test::ausfuehren({"pactl", "set-default-source", "stumm.monitor"});
    EXPECT_FALSE(stand[2]);
}

}  // namespace
}  // namespace orvane
