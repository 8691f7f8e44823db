// The feedback sounds and the recorder's start against a real sound server: a null sink whose
// monitor is the default input, so what is played there can be measured by recording it.
#include "basis/c_griff.hpp"
#include "basis/daten.hpp"
#include "dictation/sprechwerk.hpp"
#include "plattform/desktop.hpp"
#include "plattform/klang.hpp"
#include "plattform/recorder.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

namespace orvane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The clients the sound server holds, one line each as `pactl` lists them (pactl's own included).
std::vector<std::string> tonserver_kunden() {
    const test::Lauf l = test::ausfuehren({"pactl", "list", "short", "clients"}, 10);
    EXPECT_EQ(l.status, 0) << l.fehler;
    std::vector<std::string> zeilen;
    std::istringstream ein(l.aus);
    for (std::string z; std::getline(ein, z);)
        if (!z.empty()) zeilen.push_back(z);
    return zeilen;
}

class Klaenge : public testing::Test {
protected:
    Klaenge() { test::ton_server(); }

    std::unique_ptr<Recorder> mithoeren(const fs::path& datei) {
        auto a = recorder_anlegen(datei, AUFNAHME_EINSTELLUNGEN);
        EXPECT_TRUE(a.recorder) << a.fehler;
        if (!a.recorder) return nullptr;
        a.recorder->setMeteringEnabled(true);
        EXPECT_TRUE(a.recorder->record()) << a.recorder->startfehler();
        for (int i = 0; i < 250 && a.recorder->currentTime() == 0.0; ++i) std::this_thread::sleep_for(20ms);
        return std::move(a.recorder);
    }

    // The loudest peak on the sink within `dauer`, while `spielen` runs once at the start.
    static double spitze_beim(Recorder& r, const std::function<void()>& spielen, std::chrono::milliseconds dauer) {
        r.updateMeters();
        spielen();
        double spitze = -160.0;
        for (auto ende = std::chrono::steady_clock::now() + dauer; std::chrono::steady_clock::now() < ende;) {
            std::this_thread::sleep_for(20ms);
            r.updateMeters();
            spitze = std::max(spitze, r.peakPowerForChannel(0));
        }
        return spitze;
    }

    test::TempHeim heim;
};

// A sound server of the test's own at a fixed address, which the test ends and starts again; the
// process's PULSE_SERVER points there while it lives.
class EigenerTonserver {
public:
    explicit EigenerTonserver(const fs::path& ordner) : ordner_(ordner), alt_(std::getenv("PULSE_SERVER")) {
        fs::create_directories(ordner_);
        fs::permissions(ordner_, fs::perms::owner_all);
        test::datei_schreiben(ordner_ / "start.pa", "load-module module-native-protocol-unix socket=" +
                                                        (ordner_ / "native").string() + " auth-anonymous=1\n"
                                                        "load-module module-null-sink sink_name=stumm rate=48000\n"
                                                        "set-default-sink stumm\nset-default-source stumm.monitor\n");
        ::setenv("PULSE_SERVER", ("unix:" + (ordner_ / "native").string()).c_str(), 1);
    }
    ~EigenerTonserver() {
        beenden();
        ::setenv("PULSE_SERVER", alt_.c_str(), 1);
    }
    EigenerTonserver(const EigenerTonserver&) = delete;
    EigenerTonserver& operator=(const EigenerTonserver&) = delete;

    bool starten() {
        // Its runtime and temp folders are its own, whatever earlier tests left in the environment,
        // and it stays off a session bus where the harness's server holds the server's name.
        const std::string runtime = umwelt("XDG_RUNTIME_DIR"), temp = umwelt("TMPDIR"),
                          bus = umwelt("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("XDG_RUNTIME_DIR", ordner_.c_str(), 1);
        ::setenv("TMPDIR", ordner_.c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        server_ = std::make_unique<test::Hintergrundlauf>(std::vector<std::string>{
            "pulseaudio", "-n", "-F", (ordner_ / "start.pa").string(), "--daemonize=no", "--exit-idle-time=-1",
            "--use-pid-file=no", "--disable-shm=yes", "--realtime=no", "--high-priority=no", "--log-target=stderr"});
        zurueck("XDG_RUNTIME_DIR", runtime);
        zurueck("TMPDIR", temp);
        zurueck("DBUS_SESSION_BUS_ADDRESS", bus);
        if (!test::warten_bis(20, [] { return test::ausfuehren({"pactl", "info"}, 5).status == 0; })) {
            ADD_FAILURE() << server_->aus();
            return false;
        }
        // A steady stream keeps the null sink's monitor delivering at once (see the harness).
        stille_ = std::make_unique<test::Hintergrundlauf>(std::vector<std::string>{
            "pacat", "--playback", "--raw", "--latency-msec=20", "--client-name=orvane-stille", "/dev/zero"});
        return true;
    }
    void beenden() {
        stille_.reset();
        if (server_) server_->beenden(SIGKILL);
        server_.reset();
    }

private:
    static std::string umwelt(const char* name) {
        const char* w = std::getenv(name);
        return w ? w : "";
    }
    static void zurueck(const char* name, const std::string& wert) {
        if (wert.empty()) ::unsetenv(name);
        else ::setenv(name, wert.c_str(), 1);
    }

    fs::path ordner_;
    std::string alt_;
    std::unique_ptr<test::Hintergrundlauf> server_, stille_;
};

TEST_F(Klaenge, ErreichenDenTonserverUndNachSeinemNeustartWieder) {
    EigenerTonserver server(heim.pfad() / "pa");
    ASSERT_TRUE(server.starten());
    auto spieler = desktop::klangspieler_anlegen();
    const auto tink = [&] { spieler->spielen("Tink", ressource("toene/Tink.wav")); };
    auto r = mithoeren(heim.pfad() / "mit.m4a");
    ASSERT_TRUE(r);
    EXPECT_EQ(spitze_beim(*r, [] {}, 300ms), -160.0) << "the sink is silent before";
    EXPECT_GT(spitze_beim(*r, tink, 1500ms), -30.0);
    r->stop();

    // The server goes away and comes back at the same address: the next sound connects anew, and
    // the new server, which knows no sample, gets it uploaded again.
    server.beenden();
    tink();
    ASSERT_TRUE(server.starten());
    r = mithoeren(heim.pfad() / "wieder.m4a");
    ASSERT_TRUE(r);
    EXPECT_GT(spitze_beim(*r, tink, 1500ms), -30.0);
    r->stop();
}

TEST_F(Klaenge, VieleSchnelleKlaengeBrauchenEineVerbindung) {
    const auto vorher = tonserver_kunden();
    {
        auto spieler = desktop::klangspieler_anlegen();
        for (int i = 0; i < 200; ++i)
            for (const char* name : {"Tink", "Pop", "Funk", "Basso"})
                spieler->spielen(name, ressource(std::string("toene/") + name + ".wav"));
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(tonserver_kunden().size(), vorher.size() + 1) << "the player's one connection";
        // Every sound plays out (only the harness's steady silence stays on the sink).
        EXPECT_TRUE(test::warten_bis(20, [] {
            const std::string strom = test::ausfuehren({"pactl", "list", "short", "sink-inputs"}, 10).aus;
            return std::count(strom.begin(), strom.end(), '\n') <= 1;
        }));
        // The recorder still gets its connection.
        testing::internal::CaptureStdout();
        auto r = recorder_starten(heim.pfad() / "danach.m4a");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_TRUE(r);
        r->stop();
    }
    EXPECT_TRUE(test::warten_bis(5, [&] { return tonserver_kunden().size() == vorher.size(); }))
        << "the connection ends with the player";
}

TEST_F(Klaenge, KaputteKlangdateiBleibtStumm) {
    auto spieler = desktop::klangspieler_anlegen();
    test::datei_schreiben(heim.pfad() / "kaputt.wav", "RIFF\x10\0\0\0WAVEdata");
    test::datei_schreiben(heim.pfad() / "leer.wav", "");
    auto r = mithoeren(heim.pfad() / "mit.m4a");
    ASSERT_TRUE(r);
    const auto spielen = [&] {
        spieler->spielen("kaputt", heim.pfad() / "kaputt.wav");
        spieler->spielen("leer", heim.pfad() / "leer.wav");
        spieler->spielen("fehlt", heim.pfad() / "fehlt.wav");
    };
    EXPECT_EQ(spitze_beim(*r, spielen, 600ms), -160.0);
    r->stop();
}

// Holds `anzahl` bare connections to the sound server's socket.
std::vector<Fd> verbindungen_belegen(int anzahl) {
    const std::string server = std::getenv("PULSE_SERVER");
    sockaddr_un adresse{};
    adresse.sun_family = AF_UNIX;
    std::snprintf(adresse.sun_path, sizeof adresse.sun_path, "%s", server.substr(5).c_str());
    std::vector<Fd> belegt;
    for (int i = 0; i < anzahl; ++i) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0)
            belegt.push_back(std::move(fd));
    }
    return belegt;
}

TEST_F(Klaenge, AufnahmeOhneFreieVerbindungNenntDenGrund) {
    ASSERT_TRUE(std::string(std::getenv("PULSE_SERVER")).starts_with("unix:"));
    // PulseAudio takes at most 64 clients at once and closes every further connection at once.
    auto belegt = verbindungen_belegen(70);
    testing::internal::CaptureStdout();
    auto r = recorder_starten(heim.pfad() / "voll.m4a");
    const std::string aus = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r);
    EXPECT_EQ(aus,
              "Aufnahme startet nicht: der Tonserver nimmt keine Verbindung an — zu viele Verbindungen offen? "
              "(Connection terminated)\n");
    belegt.clear();
    ASSERT_TRUE(test::warten_bis(5, [] { return test::ausfuehren({"pactl", "info"}, 5).status == 0; }));
    testing::internal::CaptureStdout();
    r = recorder_starten(heim.pfad() / "frei.m4a");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(r);
    r->stop();
}

}  // namespace
}  // namespace orvane
