#include "tests/hilfe/sway.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

constexpr const char* NUTZER = "orvane-sway";

// The unprivileged user of the test sessions, made once per machine.
passwd nutzer() {
    if (const passwd* p = ::getpwnam(NUTZER)) return *p;
    const Lauf l = test::ausfuehren({"useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                                     "--shell", "/usr/sbin/nologin", NUTZER},
                                    30);
    const passwd* p = ::getpwnam(NUTZER);
    if (!p) throw std::runtime_error("useradd " + std::string(NUTZER) + ": " + l.fehler);
    return *p;
}

}  // namespace

Sway::Sway(const std::string& konfiguration) {
    const passwd p = nutzer();
    uid_ = p.pw_uid;
    gid_ = p.pw_gid;
    // Not under TMPDIR: tests point it into their private home, which the session's user cannot enter.
    std::string muster = "/tmp/orvane-sway-XXXXXX";
    if (!::mkdtemp(muster.data())) throw std::runtime_error("mkdtemp");
    laufzeit_ = muster;
    const fs::path datei = laufzeit_ / "config";
    datei_schreiben(datei, konfiguration);
    if (::chown(laufzeit_.c_str(), uid_, gid_) != 0 || ::chown(datei.c_str(), uid_, gid_) != 0)
        throw std::runtime_error("chown " + laufzeit_.string());
    ::chmod(laufzeit_.c_str(), 0700);
    sway_ = std::make_unique<Hintergrundlauf>(als_nutzer({"sway", "-c", datei.string()}));
    const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (anzeige_.empty() && std::chrono::steady_clock::now() < ende) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(laufzeit_, ec)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with("wayland-") && !name.ends_with(".lock") && e.is_socket()) anzeige_ = name;
        }
        if (anzeige_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (anzeige_.empty()) throw std::runtime_error("sway startet nicht:\n" + sway_->aus());
}

Sway::~Sway() {
    sway_.reset();
    std::error_code ec;
    fs::remove_all(laufzeit_, ec);
}

std::string Sway::aus() const { return sway_->aus(); }

std::vector<std::string> Sway::als_nutzer(const std::vector<std::string>& argv) const {
    std::vector<std::string> a = {"setpriv",
                                  "--reuid=" + std::to_string(uid_),
                                  "--regid=" + std::to_string(gid_),
                                  "--clear-groups",
                                  "env",
                                  "-i",
                                  "PATH=/usr/bin:/bin",
                                  "HOME=" + laufzeit_.string(),
                                  "XDG_RUNTIME_DIR=" + laufzeit_.string(),
                                  "WLR_BACKENDS=headless",
                                  "WLR_LIBINPUT_NO_DEVICES=1",
                                  "WLR_RENDERER=pixman"};
    if (!anzeige_.empty()) a.push_back("WAYLAND_DISPLAY=" + anzeige_);
    a.insert(a.end(), argv.begin(), argv.end());
    return a;
}

Lauf Sway::ausfuehren(const std::vector<std::string>& argv, double sekunden) const {
    return test::ausfuehren(als_nutzer(argv), sekunden);
}

}  // namespace orvane::test
