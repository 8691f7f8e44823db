// The desktop's own key bindings drive the remote commands: on a headless sway session, the
// bindings of the README (press, and release with --release), fired by a virtual keyboard, run
// `sprechwerk --taste-unten`/`--taste-oben`/`--abbrechen` as the session's user, and the commands
// reach a receiver that admits only that user.
#include "dictation/fernbefehl.hpp"
#include "tests/hilfe/wayland.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvane {
namespace {

struct Eingang {
    std::mutex m;
    std::vector<Fernbefehl> befehle;
    std::vector<std::optional<std::int64_t>> zeiten;
    std::vector<Fernbefehl> liste() {
        std::lock_guard lock(m);
        return befehle;
    }
    bool warten_auf(size_t n) {
        for (int i = 0; i < 200; ++i) {
            if (liste().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST(SwayTastenbindung, DruckenUndLoslassenSendenDieFernbefehle) {
    if (::geteuid() != 0) GTEST_SKIP() << "the harness makes and becomes a user for sway";
    const std::string programm = SPRECHWERK_BIN;
    test::Sway sway("bindsym --no-repeat F8 exec " + programm + " --taste-unten\n" +
                    "bindsym --release F8 exec " + programm + " --taste-oben\n" +
                    "bindsym Mod4+Escape exec " + programm + " --abbrechen\n");
    Eingang e;
    const auto pfad = sway.laufzeit() / "orvane.sock";
    Fernempfang empfang(
        pfad,
        [&e](const Fernzeile& z) {
            std::lock_guard lock(e.m);
            e.befehle.push_back(z.befehl);
            e.zeiten.push_back(z.zeit);
        },
        sway.uid());
    // The receiver stands in for the user's running instance: the socket is the user's.
    ASSERT_EQ(::chown(pfad.c_str(), sway.uid(), sway.gid()), 0);

    // Held for a while: one command on the press (no repeats), one on the release.
    auto l = sway.ausfuehren({"wtype", "-P", "F8", "-s", "1500", "-p", "F8"});
    ASSERT_EQ(l.status, 0) << l.fehler;
    ASSERT_TRUE(e.warten_auf(2)) << sway.aus();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(e.liste(), (std::vector<Fernbefehl>{Fernbefehl::taste_unten, Fernbefehl::taste_oben})) << sway.aus();
    {
        // Each command carries the moment its process started: the press's process came first.
        std::lock_guard lock(e.m);
        ASSERT_TRUE(e.zeiten[0] && e.zeiten[1]);
        EXPECT_LT(*e.zeiten[0], *e.zeiten[1]);
    }

    l = sway.ausfuehren({"wtype", "-M", "logo", "-k", "Escape", "-m", "logo"});
    ASSERT_EQ(l.status, 0) << l.fehler;
    ASSERT_TRUE(e.warten_auf(3)) << sway.aus();
    EXPECT_EQ(e.liste().back(), Fernbefehl::abbrechen);
    EXPECT_EQ(sway.aus().find("Sprechwerk läuft nicht"), std::string::npos) << sway.aus();
}

}  // namespace
}  // namespace orvane
