#pragma once
// The test harness: a temporary home, and the desktop services that some tests need (an X server
// with a window manager, a sound server with a null sink, a session bus). A test process gets them
// on first use: leased from the desktops shared by the test processes of a run, or its own.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

// A fresh temporary folder used as HOME for the lifetime of the object; the data folder paths
// are set up inside it, TMPDIR points into it and XDG_STATE_HOME is unset (the state folder is the
// home's own), so that programs of tests running side by side never take each other's recordings.
// The folder is removed afterwards.
class TempHeim {
public:
    TempHeim();
    ~TempHeim();
    TempHeim(const TempHeim&) = delete;
    TempHeim& operator=(const TempHeim&) = delete;
    const std::filesystem::path& pfad() const { return pfad_; }

private:
    std::filesystem::path pfad_;
    std::string altes_home_;
    std::optional<std::string> altes_temp_;
    std::optional<std::string> altes_zustand_;
};

// The temp folder of the test process before any TempHeim changed TMPDIR: for what outlives a
// TempHeim (the harness's services and their folders).
const std::filesystem::path& harness_temp();

// The desktop services below are shared: a test process leases one desktop of a few that outlive
// it, has it alone until it ends, and finds no key or button held down on it. A test that changes
// the desktop itself calls this first and gets services of its own.
void eigener_desktop();
// Xvfb (1280x800x24) with openbox, and the session bus; sets DISPLAY. Answers the display name (":N").
std::string x_server();
// xcompmgr on the test X server, for tests of transparency.
void compositor();
// PulseAudio with the null sink "stumm" as default sink, its monitor as default source; sets
// PULSE_SERVER, and XDG_RUNTIME_DIR to a folder of this process. Answers the sink's name.
std::string ton_server();
// A session D-Bus (AT-SPI is activated on it on demand); sets DBUS_SESSION_BUS_ADDRESS.
std::string sitzungsbus();

// Speaks German text with espeak-ng into a WAV file in `ordner` and answers its path. The speech
// of a text is made once and kept (in the build folder, so other test processes find it too);
// each call gets a copy of its own.
std::filesystem::path sprache_wav(const std::string& text, const std::filesystem::path& ordner);
// A file made from what `schluessel` names by `machen` (which writes the path it is given), made
// once and kept in the build folder for every later call and test process. Callers copy it.
std::filesystem::path gelagert(const std::string& schluessel, const std::string& endung,
                               const std::function<void(const std::filesystem::path&)>& machen);
// Whether some program records from the sound server (a capture stream is connected): a recording
// has started and gets what is played from now on.
bool aufnahme_im_tonserver();
// Plays a sound file into the null sink and waits until it has played.
void abspielen(const std::filesystem::path& datei);

// Polls `bedingung` until it holds or `sekunden` have passed; false when the deadline came first.
// For waiting on what a test means (a line, a file, a window, a request) instead of a fixed sleep.
bool warten_bis(double sekunden, const std::function<bool()>& bedingung);

// Result of running a program to its end.
struct Lauf {
    int status = -1;
    std::string aus;     // standard output
    std::string fehler;  // standard error
};
// Runs `argv` with `eingabe` on stdin (none: /dev/null), waits at most `sekunden`.
Lauf ausfuehren(const std::vector<std::string>& argv, double sekunden = 60.0);
// Like ausfuehren, with standard output and error on a pseudo-terminal (both land in `aus`).
Lauf im_terminal(const std::vector<std::string>& argv, double sekunden = 60.0);
// Runs the program under test with the given arguments.
Lauf sprechwerk(const std::vector<std::string>& argumente, double sekunden = 60.0);

// A program running beside the test: its standard input stays open until it is ended, standard
// output and error are collected together.
class Hintergrundlauf {
public:
    explicit Hintergrundlauf(const std::vector<std::string>& argv);
    ~Hintergrundlauf();
    Hintergrundlauf(const Hintergrundlauf&) = delete;
    Hintergrundlauf& operator=(const Hintergrundlauf&) = delete;
    // Waits until the output holds `text`; false after `sekunden`.
    bool warte_auf(const std::string& text, double sekunden = 30.0);
    std::string aus() const;
    // Its process id (the program itself: it is started without a shell).
    pid_t pid() const;
    // Ends it (`signal`, then SIGKILL after 5 s) and answers its exit status.
    int beenden(int signal = SIGTERM);
    // Waits for its own end; -1 when it still runs after `sekunden`.
    int warten(double sekunden);

private:
    struct Innen;
    std::unique_ptr<Innen> innen_;
};

// Writes an executable shell script (for stand-in tools placed first in PATH).
void skript_schreiben(const std::filesystem::path& pfad, const std::string& inhalt);
// Puts `ordner` first in PATH for the rest of the process.
void pfad_voran(const std::filesystem::path& ordner);

// Runs `f` and answers what it printed on standard output.
template <typename F>
std::string ausgabe_von(F&& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// A port on 127.0.0.1 that nobody listens on (just freed).
int freier_port();

// Reads a whole file ("" when missing).
std::string datei_lesen(const std::filesystem::path& pfad);
void datei_schreiben(const std::filesystem::path& pfad, const std::string& inhalt);

}  // namespace orvane::test
