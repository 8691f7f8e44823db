#pragma once
// A headless Wayland desktop for tests: sway without any output or input device, rendering in
// memory (1280x800), with a standing virtual keyboard so that windows get the keyboard focus.
// sway refuses to run as root: under root it runs as the unprivileged user "orvane-sway", made by
// the harness on first use, in a runtime folder of its own (mode 0700); otherwise as the caller.
// Most tests share one desktop per test process (wayland_desktop()); a test that needs its own
// configuration (key bindings) starts a Sway of its own.
#include "tests/hilfe/umgebung.hpp"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvane::test {

class Sway {
public:
    // Starts sway with the harness's output and `konfiguration` (more lines of its config file)
    // and waits until its socket accepts connections. Throws std::runtime_error when it does not.
    explicit Sway(const std::string& konfiguration = "");
    // Ends the keyboard and sway by their PIDs, then removes the folders.
    ~Sway() = default;
    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;

    // The session's XDG_RUNTIME_DIR (owned by the session's user, mode 0700), also its HOME.
    const std::filesystem::path& laufzeit() const { return laufzeit_.pfad; }
    // A runtime folder of the test process's own, for its clients of this desktop.
    const std::filesystem::path& test_laufzeit() const { return test_laufzeit_.pfad; }
    // The compositor's socket as an absolute path (a WAYLAND_DISPLAY value).
    const std::string& anzeige() const { return anzeige_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    // What sway and the commands it ran printed.
    std::string aus() const;
    // Runs `argv` as the session's user inside the session (a clean environment with
    // XDG_RUNTIME_DIR and WAYLAND_DISPLAY), as sway's key bindings run commands.
    Lauf ausfuehren(const std::vector<std::string>& argv, double sekunden = 30.0) const;
    // `argv` run by the test process as a native Wayland client: through env(1) with
    // WAYLAND_DISPLAY, XDG_RUNTIME_DIR (test_laufzeit()) and GDK_BACKEND=wayland set, DISPLAY removed.
    std::vector<std::string> unter_wayland(const std::vector<std::string>& argv) const;

private:
    // A folder removed with its contents at the end (after the processes, declared before them).
    struct Ordner {
        std::filesystem::path pfad;
        ~Ordner();
    };
    std::vector<std::string> als_nutzer(const std::vector<std::string>& argv) const;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    Ordner laufzeit_;
    Ordner test_laufzeit_;
    std::string anzeige_;
    std::unique_ptr<Hintergrundlauf> sway_;
    std::unique_ptr<Hintergrundlauf> tastatur_;
};

// The shared desktop of this test process: started on first use (with the session bus, for
// accessibility), ended when the process exits.
const Sway& wayland_desktop();

// `argv` as a native Wayland client of the shared desktop.
std::vector<std::string> unter_wayland(const std::vector<std::string>& argv);

// Copies `text` with wl-copy, as another program on the desktop would. Waits for wl-copy itself,
// not for the process it leaves behind to serve the text (that one holds no stream of the caller).
void wayland_kopieren(const std::string& text);

// Sets WAYLAND_DISPLAY for this process while it lives (for code under test that starts Wayland
// tools itself) and puts the earlier value back afterwards.
class WaylandUmgebung {
public:
    WaylandUmgebung();
    ~WaylandUmgebung();
    WaylandUmgebung(const WaylandUmgebung&) = delete;
    WaylandUmgebung& operator=(const WaylandUmgebung&) = delete;

private:
    bool hatte_ = false;
    std::string alt_;
};

}  // namespace orvane::test
