#include "tests/hilfe/wayland.hpp"

#include "basis/c_griff.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

constexpr const char* NUTZER = "orvane-sway";

// Output 1280x800 as the X server of the harness; no Xwayland, no borders.
constexpr const char* GRUNDKONFIG =
    "output HEADLESS-1 resolution 1280x800 position 0 0\n"
    "xwayland disable\n"
    "default_border none\n"
    "default_floating_border none\n"
    "focus_follows_mouse no\n";

// Who runs sway: the caller itself, or under root the harness's user, made once per machine.
// Test processes run side by side: a lock lets one of them make the user and the others find it.
passwd sway_nutzer() {
    if (::geteuid() != 0) {
        const passwd* p = ::getpwuid(::geteuid());
        if (!p) throw std::runtime_error("kein Eintrag für den eigenen Nutzer");
        return *p;
    }
    const Fd riegel(::open("/tmp/orvane-sway-nutzer.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!riegel || ::flock(riegel.get(), LOCK_EX) != 0) throw std::runtime_error("Sperre für useradd");
    if (const passwd* p = ::getpwnam(NUTZER)) return *p;
    const Lauf l = ausfuehren({"useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                               "/usr/sbin/nologin", NUTZER},
                              30);
    const passwd* p = ::getpwnam(NUTZER);
    if (!p) throw std::runtime_error("useradd " + std::string(NUTZER) + ": " + l.fehler);
    return *p;
}

fs::path neuer_ordner(const fs::path& in, const std::string& vorsilbe) {
    std::string muster = (in / (vorsilbe + "XXXXXX")).string();
    if (!::mkdtemp(muster.data())) throw std::runtime_error("mkdtemp " + muster);
    return muster;
}

bool erreichbar(const fs::path& sockel) {
    const Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string p = sockel.string();
    if (!fd || p.size() >= sizeof a.sun_path) return false;
    std::copy(p.begin(), p.end(), a.sun_path);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// The compositor's socket once it accepts connections ("" before).
std::string sockel_in(const fs::path& ordner) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(ordner, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("wayland-") && e.path().extension() != ".lock" && erreichbar(e.path()))
            return e.path().string();
    }
    return "";
}

// Starts `argv` with its standard streams on /dev/null.
pid_t still_starten(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

Sway::Ordner::~Ordner() {
    std::error_code ec;
    if (!pfad.empty()) fs::remove_all(pfad, ec);
}

Sway::Sway(const std::string& konfiguration) {
    const passwd p = sway_nutzer();
    uid_ = p.pw_uid;
    gid_ = p.pw_gid;
    // In /tmp, not under TMPDIR: that may be a folder the session's user cannot enter.
    laufzeit_.pfad = neuer_ordner("/tmp", "orvane-sway-");
    const fs::path datei = laufzeit_.pfad / "config";
    datei_schreiben(datei, std::string(GRUNDKONFIG) + konfiguration);
    if (::chown(laufzeit_.pfad.c_str(), uid_, gid_) != 0 || ::chown(datei.c_str(), uid_, gid_) != 0)
        throw std::runtime_error("chown " + laufzeit_.pfad.string());
    test_laufzeit_.pfad = neuer_ordner(harness_temp(), "orvane-wl-");

    sway_ = std::make_unique<Hintergrundlauf>(als_nutzer({"sway", "--config", datei.string()}));
    const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((anzeige_ = sockel_in(laufzeit_.pfad)).empty() && std::chrono::steady_clock::now() < ende) {
        if (sway_->warten(0) >= 0) throw std::runtime_error("sway endete beim Start:\n" + sway_->aus());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (anzeige_.empty()) throw std::runtime_error("sway startet nicht:\n" + sway_->aus());
    // Without an input device the seat has no keyboard, and no window ever gets the keyboard
    // focus: a virtual keyboard that does nothing for a day stands in for the machine's keyboard.
    tastatur_ = std::make_unique<Hintergrundlauf>(unter_wayland({"wtype", "-s", "86400000"}));
}

std::string Sway::aus() const { return sway_->aus(); }

// Through setpriv: under root the change of user, and always the end of sway with the test
// process (a process that dies takes its compositor along).
std::vector<std::string> Sway::als_nutzer(const std::vector<std::string>& argv) const {
    std::vector<std::string> a = {"setpriv", "--pdeathsig", "TERM"};
    if (::geteuid() == 0)
        a.insert(a.end(), {"--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_), "--clear-groups"});
    a.insert(a.end(), {"env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + laufzeit().string(),
                       "XDG_RUNTIME_DIR=" + laufzeit().string(), "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                       "WLR_RENDERER=pixman"});
    if (!anzeige_.empty()) a.push_back("WAYLAND_DISPLAY=" + anzeige_);
    a.insert(a.end(), argv.begin(), argv.end());
    return a;
}

Lauf Sway::ausfuehren(const std::vector<std::string>& argv, double sekunden) const {
    return test::ausfuehren(als_nutzer(argv), sekunden);
}

std::vector<std::string> Sway::unter_wayland(const std::vector<std::string>& argv) const {
    std::vector<std::string> mit = {"env", "-u", "DISPLAY", "WAYLAND_DISPLAY=" + anzeige_,
                                    "XDG_RUNTIME_DIR=" + test_laufzeit().string(), "GDK_BACKEND=wayland"};
    mit.insert(mit.end(), argv.begin(), argv.end());
    return mit;
}

const Sway& wayland_desktop() {
    sitzungsbus();
    static std::mutex riegel;
    std::lock_guard lock(riegel);
    static const Sway sway;
    return sway;
}

std::vector<std::string> unter_wayland(const std::vector<std::string>& argv) {
    return wayland_desktop().unter_wayland(argv);
}

void wayland_kopieren(const std::string& text) {
    const pid_t pid = still_starten(unter_wayland({"wl-copy", "--", text}));
    int st = 0;
    for (int i = 0; i < 1000 && ::waitpid(pid, &st, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(pid, &st, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
        throw std::runtime_error("wl-copy endet nicht");
    }
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) throw std::runtime_error("wl-copy scheitert");
}

WaylandUmgebung::WaylandUmgebung() {
    const char* alt = std::getenv("WAYLAND_DISPLAY");
    hatte_ = alt != nullptr;
    if (alt) alt_ = alt;
    ::setenv("WAYLAND_DISPLAY", wayland_desktop().anzeige().c_str(), 1);
}

WaylandUmgebung::~WaylandUmgebung() {
    if (hatte_) {
        ::setenv("WAYLAND_DISPLAY", alt_.c_str(), 1);
    } else {
        ::unsetenv("WAYLAND_DISPLAY");
    }
}

}  // namespace orvane::test
