// Keyboards read from evdev: records fed through a real pipe into the decoder, keyboards found in a
// folder of stand-in nodes, and the folder followed for nodes that come and go.
#include "plattform/evdev_lesen.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace orvane {
namespace {
namespace fs = std::filesystem;

input_event satz(unsigned short typ, unsigned short code, int wert) {
    input_event e{};
    e.type = typ;
    e.code = code;
    e.value = wert;
    return e;
}
input_event taste(unsigned short code, int wert) { return satz(EV_KEY, code, wert); }
input_event bericht() { return satz(EV_SYN, SYN_REPORT, 0); }

struct Empfangen {
    Ereignisart art;
    Tastenereignis e;
};
std::string text(const std::vector<Empfangen>& liste) {
    std::string t;
    for (const auto& x : liste) {
        const std::string taste = (x.e.taste.quelle() == Taste::Quelle::evdev ? "" : "fremd ") + std::to_string(x.e.taste.wert());
        if (x.art == Ereignisart::taste_unten) t += "taste " + taste + (x.e.wiederholt ? " wieder;" : ";");
        else if (x.art == Ereignisart::taste_oben) t += "oben " + taste + ";";
        else t += "flaggen " + std::to_string(x.e.flaggen) + ";";
    }
    return t;
}

TEST(Evdev, TastenBedeutenDasselbeWieUnterX11) {
    const std::pair<unsigned, Tastenbild> tafel[] = {
        {KEY_LEFTSHIFT, {FLAGGE_UMSCHALT | FLAGGE_UMSCHALT_L, {}}},
        {KEY_RIGHTSHIFT, {FLAGGE_UMSCHALT | FLAGGE_UMSCHALT_R, {}}},
        {KEY_LEFTCTRL, {FLAGGE_CONTROL | FLAGGE_CONTROL_L, {}}},
        {KEY_RIGHTCTRL, {FLAGGE_CONTROL | FLAGGE_CONTROL_R, {}}},
        {KEY_LEFTALT, {FLAGGE_ALT | FLAGGE_ALT_L, {}}},
        {KEY_RIGHTALT, {FLAGGE_ALT | FLAGGE_ALT_R, {}}},
        {KEY_LEFTMETA, {FLAGGE_SUPER | FLAGGE_SUPER_L, {}}},
        {KEY_RIGHTMETA, {FLAGGE_SUPER | FLAGGE_SUPER_R, {}}},
        {KEY_FN, {FLAGGE_FN, {}}},              {KEY_ESC, {0, Taste::evdev(KEY_ESC)}},
        {KEY_SPACE, {0, Taste::evdev(KEY_SPACE)}}, {KEY_V, {0, Taste::evdev(KEY_V)}},
        {KEY_A, {0, Taste::evdev(KEY_A)}},      {KEY_F8, {0, Taste::evdev(KEY_F8)}},
    };
    for (const auto& [code, bild] : tafel) {
        EXPECT_EQ(evdev_bild(code).flagge, bild.flagge) << code;
        EXPECT_EQ(evdev_bild(code).taste, bild.taste) << code;
    }
    EXPECT_EQ(sondertaste(evdev_bild(KEY_ESC).taste), Sondertaste::escape);
    EXPECT_EQ(sondertaste(evdev_bild(KEY_SPACE).taste), Sondertaste::leer);
    EXPECT_EQ(sondertaste(evdev_bild(KEY_V).taste), Sondertaste::v);
    EXPECT_EQ(sondertaste(evdev_bild(KEY_A).taste), Sondertaste::keine);
}

// Writes records into a pipe, in pieces that cut records apart, and reads them back through the
// reader into the decoder.
struct Rohr {
    Fd lesen, schreiben;
    Rohr() {
        int enden[2];
        if (::pipe2(enden, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
        lesen = Fd(enden[0]);
        schreiben = Fd(enden[1]);
    }
    void senden(const std::vector<input_event>& saetze, size_t stueck) {
        std::string bytes(reinterpret_cast<const char*>(saetze.data()), saetze.size() * sizeof(input_event));
        for (size_t pos = 0; pos < bytes.size(); pos += stueck) {
            const size_t n = std::min(stueck, bytes.size() - pos);
            ASSERT_EQ(::write(schreiben.get(), bytes.data() + pos, n), static_cast<ssize_t>(n));
            weiter = leser.lesen(lesen.get(), [&](const input_event& e) { ziel(e); });
        }
    }
    Satzleser leser;
    std::function<void(const input_event&)> ziel;
    bool weiter = true;
};

TEST(Evdev, DekoderAusDemRohrVerfolgtUmschalttastenUeberGeraeteHinweg) {
    std::vector<Empfangen> erhalten;
    std::vector<unsigned> stand_nach_verlust;
    Evdevdekoder d([&](Ereignisart a, const Tastenereignis& e) { erhalten.push_back({a, e}); },
                   [&](unsigned) { return stand_nach_verlust; });
    Rohr r1, r2;
    r1.ziel = [&](const input_event& e) { d.satz(1, e); };
    r2.ziel = [&](const input_event& e) { d.satz(2, e); };
    constexpr std::uint64_t STRG = FLAGGE_CONTROL | FLAGGE_CONTROL_L, UMSCH = FLAGGE_UMSCHALT | FLAGGE_UMSCHALT_R;
    const auto C = std::to_string(STRG), S = std::to_string(UMSCH), CS = std::to_string(STRG | UMSCH);

    // Control down and held (auto-repeat), a plain key with its repeat, Escape, Space, other record
    // kinds. A plain key's release is delivered too.
    r1.senden({satz(EV_MSC, MSC_SCAN, 29), taste(KEY_LEFTCTRL, 1), bericht(), taste(KEY_LEFTCTRL, 2), bericht(),
               taste(KEY_A, 1), taste(KEY_A, 2), taste(KEY_A, 0), taste(KEY_ESC, 1), taste(KEY_ESC, 0),
               taste(KEY_SPACE, 1), taste(KEY_SPACE, 0), satz(EV_LED, LED_CAPSL, 1)},
              7);
    const auto A = std::to_string(KEY_A), ESC = std::to_string(KEY_ESC), LEER = std::to_string(KEY_SPACE);
    EXPECT_EQ(text(erhalten), "flaggen " + C + ";taste " + A + ";taste " + A + " wieder;oben " + A + ";taste " + ESC +
                                  ";oben " + ESC + ";taste " + LEER + ";oben " + LEER + ";");
    erhalten.clear();

    // Shift on the other keyboard; Control let go on the first (twice: the second is a repeat).
    r2.senden({taste(KEY_RIGHTSHIFT, 1), bericht()}, 5);
    r1.senden({taste(KEY_LEFTCTRL, 0), taste(KEY_LEFTCTRL, 0), bericht()}, sizeof(input_event));
    EXPECT_EQ(text(erhalten), "flaggen " + CS + ";flaggen " + S + ";");
    EXPECT_EQ(d.flaggen(), UMSCH);
    erhalten.clear();

    // The same key on two keyboards counts twice: Shift stays down until both are up.
    r1.senden({taste(KEY_RIGHTSHIFT, 1), taste(KEY_RIGHTSHIFT, 0)}, 3);
    EXPECT_TRUE(erhalten.empty()) << text(erhalten);
    EXPECT_EQ(d.flaggen(), UMSCH);

    // Lost records on device 2: everything up to the next report is dropped, then the state is
    // asked for: Shift is up by now, Control down.
    stand_nach_verlust = {KEY_LEFTCTRL, KEY_B};
    r2.senden({satz(EV_SYN, SYN_DROPPED, 0), taste(KEY_ESC, 1), taste(KEY_RIGHTSHIFT, 0), bericht()}, 11);
    EXPECT_EQ(text(erhalten), "flaggen 0;flaggen " + C + ";") << "no Escape, no press of B";
    erhalten.clear();

    // The keyboard is pulled out: its keys count as let go.
    d.geraet_weg(2);
    EXPECT_EQ(text(erhalten), "flaggen 0;oben " + std::to_string(KEY_B) + ";");
    EXPECT_TRUE(r1.weiter);
    r1.schreiben.schliessen();
    EXPECT_TRUE(r1.leser.lesen(r1.lesen.get(), [](const input_event&) {}) == false) << "end of the pipe";
}

TEST(Evdev, VorbelegteTastenLassenSichLoslassen) {
    std::vector<Empfangen> erhalten;
    Evdevdekoder d([&](Ereignisart a, const Tastenereignis& e) { erhalten.push_back({a, e}); }, {});
    d.vorbelegen(4, {KEY_LEFTALT, KEY_Q});
    EXPECT_EQ(d.flaggen(), FLAGGE_ALT | FLAGGE_ALT_L);
    EXPECT_TRUE(erhalten.empty());
    d.satz(4, taste(KEY_LEFTALT, 0));
    EXPECT_EQ(text(erhalten), "flaggen 0;");
}

TEST(Evdev, NurTastaturenZaehlen) {
    using Faehig = std::vector<unsigned>;
    const std::pair<Faehig, bool> tafel[] = {
        {{KEY_A, KEY_Z, KEY_SPACE, KEY_LEFTCTRL}, true},
        {{KEY_A, KEY_Z, KEY_SPACE, KEY_RIGHTSHIFT}, true},
        {{KEY_A, KEY_Z, KEY_SPACE}, false},          // no modifier
        {{KEY_POWER}, false},                        // power button
        {{BTN_LEFT, BTN_RIGHT}, false},              // mouse
        {{KEY_VOLUMEUP, KEY_VOLUMEDOWN}, false},     // headset
        {{KEY_Z, KEY_SPACE, KEY_LEFTCTRL}, false},   // no letters
    };
    for (const auto& [codes, erwartet] : tafel)
        EXPECT_EQ(ist_tastatur([&](unsigned typ, unsigned code) {
                      return typ == EV_KEY && std::find(codes.begin(), codes.end(), code) != codes.end();
                  }),
                  erwartet)
            << codes.front();
}

// A stand-in node: a plain file whose content says what it is.
bool inhalt_tastatur(int fd) {
    char puffer[16] = {};
    return ::pread(fd, puffer, sizeof(puffer) - 1, 0) > 0 && std::string(puffer) == "tastatur";
}

TEST(Evdev, SucheFindetTastaturenUnterDenEreignisknoten) {
    test::TempHeim heim;
    const fs::path ordner = heim.pfad() / "input";
    fs::create_directories(ordner / "by-id");
    for (const auto& [name, inhalt] : std::vector<std::pair<std::string, std::string>>{
             {"event10", "tastatur"}, {"event2", "tastatur"}, {"event0", "maus"}, {"mouse0", "tastatur"},
             {"eventx", "tastatur"}, {"event", "tastatur"}, {"event3", "tastatur"}})
        test::datei_schreiben(ordner / name, inhalt);
    EXPECT_EQ(geraete_namen(ordner), (std::vector<std::string>{"event0", "event2", "event3", "event10"}));
    Tastaturfund fund = tastaturen_suchen(ordner, inhalt_tastatur, {"event3"});
    std::vector<std::string> namen;
    for (const auto& k : fund.tastaturen) {
        namen.push_back(k.name);
        EXPECT_TRUE(k.fd);
    }
    EXPECT_EQ(namen, (std::vector<std::string>{"event2", "event10"}));
    EXPECT_EQ(fund.verweigert, 0);
    EXPECT_TRUE(geraete_namen(heim.pfad() / "fehlt").empty());
}

TEST(Evdev, VerweigerterZugangWirdGezaehlt) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing to another user needs root";
    test::TempHeim heim;
    const fs::path ordner = heim.pfad() / "input";
    fs::create_directories(ordner);
    test::datei_schreiben(ordner / "event0", "tastatur");
    test::datei_schreiben(ordner / "event1", "tastatur");
    ::chmod(ordner.c_str(), 0755);
    ::chmod(heim.pfad().c_str(), 0755);
    ::chmod((ordner / "event0").c_str(), 0600);
    ::chmod((ordner / "event1").c_str(), 0644);
    const pid_t kind = ::fork();
    if (kind == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
        const Tastaturfund f = tastaturen_suchen(ordner, inhalt_tastatur);
        ::_exit(f.verweigert * 10 + static_cast<int>(f.tastaturen.size()));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(kind, &status, 0), kind);
    ::chmod(heim.pfad().c_str(), 0700);
    EXPECT_EQ(WEXITSTATUS(status), 11) << "one refused, one readable";
    EXPECT_NE(std::string(EVDEV_ZUGANG_FEHLT).find("Gruppe „input\""), std::string::npos);
}

TEST(Evdev, OrdnerwacheMeldetKommendeUndGehendeKnoten) {
    test::TempHeim heim;
    const fs::path ordner = heim.pfad() / "input";
    fs::create_directories(ordner);
    Ordnerwache wache(ordner);
    EXPECT_TRUE(wache.lesen().empty());
    test::datei_schreiben(ordner / "event5", "x");
    test::datei_schreiben(ordner / "mouse1", "x");
    ::chmod((ordner / "event5").c_str(), 0640);
    fs::remove(ordner / "event5");
    std::string t;
    for (const auto& a : wache.lesen()) t += a.name + (a.da ? "+" : "-") + ";";
    // Created (and written), rights changed, removed: the removal comes last.
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.find("mouse"), std::string::npos) << t;
    EXPECT_EQ(t.substr(0, 7), "event5+") << t;
    EXPECT_EQ(t.substr(t.size() - 8), "event5-;") << t;
    EXPECT_THROW(Ordnerwache(heim.pfad() / "fehlt"), std::runtime_error);
}

}  // namespace
}  // namespace orvane
