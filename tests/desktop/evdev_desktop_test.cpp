// The evdev keyboard listener on the main loop, over a folder of named pipes that stand in for the
// event nodes (these machines have no input devices): keyboards present at the start, plugged in
// and pulled out while it listens, and the line for a user without access.
#include "basis/konfig.hpp"
#include "dictation/tasten.hpp"
#include "plattform/evdev_lesen.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/linux/evdev_tasten.hpp"
#include "plattform/tastennamen.hpp"
#include "tests/hilfe/steuerprobe.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool ist_rohr(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// The writing end of a stand-in node; opening it fails unless the listener has the node open.
Fd schreiber(const fs::path& knoten) { return Fd(::open(knoten.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)); }

void senden(const Fd& fd, unsigned short code, int wert) {
    input_event s[2]{};
    s[0].type = EV_KEY;
    s[0].code = code;
    s[0].value = wert;
    s[1].type = EV_SYN;
    s[1].code = SYN_REPORT;
    ASSERT_EQ(::write(fd.get(), s, sizeof(s)), static_cast<ssize_t>(sizeof(s)));
}

TEST(EvdevMithoerer, FolgtTastaturenDieKommenUndGehen) {
    test::TempHeim heim;
    const fs::path ordner = heim.pfad() / "input";
    fs::create_directories(ordner);
    ASSERT_EQ(::mkfifo((ordner / "event0").c_str(), 0600), 0);
    test::datei_schreiben(ordner / "event1", "keine Tastatur");  // not a keyboard: ignored
    std::vector<std::uint64_t> flaggen;
    std::vector<Taste> tasten;
    auto tap = evdev_mithoerer_anlegen(
        [&](Ereignisart art, const Tastenereignis& e) {
            if (art == Ereignisart::flaggen) flaggen.push_back(e.flaggen);
            if (art == Ereignisart::taste_unten) tasten.push_back(e.taste);
        },
        ordner, ist_rohr);
    EXPECT_FALSE(tap->eingeschaltet());
    const Fd erste = schreiber(ordner / "event0");
    ASSERT_TRUE(erste) << "the listener holds the node open";
    senden(erste, KEY_LEFTCTRL, 1);
    hauptschleife_pumpen(100ms);
    EXPECT_TRUE(flaggen.empty()) << "nothing before einschalten";

    tap->einschalten();
    hauptschleife_pumpen(200ms);
    constexpr std::uint64_t STRG = FLAGGE_CONTROL | FLAGGE_CONTROL_L, UMSCH = FLAGGE_UMSCHALT | FLAGGE_UMSCHALT_R;
    EXPECT_EQ(flaggen, std::vector<std::uint64_t>{STRG});
    senden(erste, KEY_ESC, 1);
    hauptschleife_pumpen(100ms);
    EXPECT_EQ(tasten, std::vector<Taste>{Taste::evdev(KEY_ESC)});

    // Plugged in while listening.
    ASSERT_EQ(::mkfifo((ordner / "event7").c_str(), 0600), 0);
    hauptschleife_pumpen(200ms);
    Fd zweite = schreiber(ordner / "event7");
    ASSERT_TRUE(zweite) << "the new keyboard was opened";
    senden(zweite, KEY_RIGHTSHIFT, 1);
    hauptschleife_pumpen(200ms);
    EXPECT_EQ(flaggen.back(), STRG | UMSCH);

    // The first one pulled out while Control is down on it: Control counts as let go.
    fs::remove(ordner / "event0");
    hauptschleife_pumpen(200ms);
    EXPECT_EQ(flaggen.back(), UMSCH);

    // The second one's device ends (its writer goes away): Shift counts as let go.
    zweite.schliessen();
    hauptschleife_pumpen(200ms);
    EXPECT_EQ(flaggen.back(), 0u);
    tap.reset();
}

// A plain trigger key read from a keyboard device: F8 held (with the kernel's auto-repeat) is one
// recording; the page's key catch names the next key pressed and no gesture acts on it.
TEST(EvdevMithoerer, EinzeltasteUndTastenfang) {
    test::TempHeim heim;
    const fs::path ordner = heim.pfad() / "input";
    fs::create_directories(ordner);
    ASSERT_EQ(::mkfifo((ordner / "event0").c_str(), 0600), 0);
    BEDIENUNG.umschalten = false;
    test::Steuerprobe s;
    Hoerzustand z(*tastenname("F8"), s);
    auto tap = evdev_mithoerer_anlegen([&](Ereignisart art, const Tastenereignis& e) { rueckruf(z, art, e); }, ordner,
                                       ist_rohr);
    const Fd tastatur = schreiber(ordner / "event0");
    ASSERT_TRUE(tastatur);
    tap->einschalten();
    hauptschleife_pumpen(100ms);
    senden(tastatur, KEY_F8, 1);
    for (int i = 0; i < 5; ++i) senden(tastatur, KEY_F8, 2);
    hauptschleife_pumpen(100ms);
    EXPECT_EQ(s.rufe, std::vector<std::string>{"start"});
    senden(tastatur, KEY_F8, 0);
    hauptschleife_pumpen(100ms);
    EXPECT_EQ(s.rufe, (std::vector<std::string>{"start", "stop"}));

    tasten_fang().beginnen();
    senden(tastatur, KEY_RIGHTCTRL, 1);
    senden(tastatur, KEY_F8, 1);
    senden(tastatur, KEY_F8, 0);
    senden(tastatur, KEY_RIGHTCTRL, 0);
    hauptschleife_pumpen(100ms);
    const auto stand = tasten_fang().stand();
    ASSERT_TRUE(stand.gefangen);
    ASSERT_TRUE(tastenname_von(*stand.gefangen));
    EXPECT_STREQ(tastenname_von(*stand.gefangen)->code, "ctrl_r");
    EXPECT_EQ(s.rufe, (std::vector<std::string>{"start", "stop", "start", "stop"}))
        << "F8 after the caught key counts again";
    tap.reset();
}

TEST(EvdevMithoerer, OhneZugangSagtEineZeileWieManIhnBekommt) {
    EXPECT_THROW(evdev_mithoerer_anlegen([](Ereignisart, const Tastenereignis&) {}, "/gibt/es/nicht", ist_rohr),
                 TastaturFehlt);
    if (::geteuid() != 0) GTEST_SKIP() << "changing to another user needs root";
    test::TempHeim heim;
    const fs::path ordner = heim.pfad() / "input";
    fs::create_directories(ordner);
    ASSERT_EQ(::mkfifo((ordner / "event0").c_str(), 0600), 0);
    ::chmod(heim.pfad().c_str(), 0755);
    int enden[2];
    ASSERT_EQ(::pipe(enden), 0);
    const pid_t kind = ::fork();
    if (kind == 0) {
        ::close(enden[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
        try {
            evdev_mithoerer_anlegen([](Ereignisart, const Tastenereignis&) {}, ordner, ist_rohr);
        } catch (const TastaturFehlt& f) {
            const std::string t = f.what();
            if (::write(enden[1], t.data(), t.size()) < 0) ::_exit(98);
            ::_exit(0);
        }
        ::_exit(1);
    }
    ::close(enden[1]);
    std::string meldung;
    char puffer[512];
    ssize_t n;
    while ((n = ::read(enden[0], puffer, sizeof(puffer))) > 0) meldung.append(puffer, static_cast<size_t>(n));
    ::close(enden[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(kind, &status, 0), kind);
    ::chmod(heim.pfad().c_str(), 0700);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(meldung, EVDEV_ZUGANG_FEHLT);
}

}  // namespace
}  // namespace orvane
