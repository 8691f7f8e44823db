#pragma once
// A headless Wayland desktop for tests: sway without any output device or input device, rendering
// in memory (1280x800), started once per test process on first use and ended when the process exits.
// sway refuses to run as root: under root it runs as the unprivileged user "nobody", in a runtime
// folder of its own (mode 0700) with a configuration file written here.
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::test {

struct WaylandDesktop {
    std::string anzeige;               // the compositor's socket as an absolute path (a WAYLAND_DISPLAY value)
    std::filesystem::path laufzeit;    // runtime folder for the test's own Wayland clients
    std::filesystem::path protokoll;   // sway's log
};

// Starts sway on first use (with the session bus, for accessibility) and answers where it is.
// Throws std::runtime_error when sway does not come up.
const WaylandDesktop& wayland_desktop();

// `argv` run as a native Wayland client of that desktop: through env(1) with WAYLAND_DISPLAY,
// XDG_RUNTIME_DIR and GDK_BACKEND=wayland set and DISPLAY removed.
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
