#pragma once
// A headless Wayland desktop for tests: sway with no input or output hardware, run as an
// unprivileged user that the harness makes (sway refuses to run as root), in a runtime folder of
// its own. Needs root to make and become that user.
#include "tests/hilfe/umgebung.hpp"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvane::test {

class Sway {
public:
    // Starts sway with the configuration `konfiguration` (the lines of its config file) and waits for
    // its display socket. Throws std::runtime_error when it does not come up.
    explicit Sway(const std::string& konfiguration);
    // Ends sway by its PID and removes the runtime folder.
    ~Sway();
    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;

    // The session's XDG_RUNTIME_DIR (owned by the user, mode 0700), also its HOME.
    const std::filesystem::path& laufzeit() const { return laufzeit_; }
    // The compositor's socket (WAYLAND_DISPLAY as an absolute path).
    std::filesystem::path anzeige() const { return laufzeit_ / anzeige_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    // What sway and the commands it ran printed.
    std::string aus() const;
    // Runs `argv` as the session's user inside the session (XDG_RUNTIME_DIR and WAYLAND_DISPLAY set).
    Lauf ausfuehren(const std::vector<std::string>& argv, double sekunden = 30.0) const;

private:
    std::vector<std::string> als_nutzer(const std::vector<std::string>& argv) const;
    std::filesystem::path laufzeit_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string anzeige_;
    std::unique_ptr<Hintergrundlauf> sway_;
};

}  // namespace orvane::test
