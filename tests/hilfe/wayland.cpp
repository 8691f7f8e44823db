#include "tests/hilfe/wayland.hpp"

#include "tests/hilfe/umgebung.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

// The compositor of this test process, ended by its PID (and its folders removed) at exit.
struct Sway {
    pid_t pid = -1;
    pid_t tastatur = -1;
    std::vector<fs::path> ordner;
    WaylandDesktop desktop;
    ~Sway() {
        if (tastatur > 0) {
            ::kill(tastatur, SIGKILL);
            ::waitpid(tastatur, nullptr, 0);
        }
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            for (int i = 0; i < 200 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, WNOHANG);
        }
        std::error_code ec;
        for (const auto& o : ordner) fs::remove_all(o, ec);
    }
};

fs::path neuer_ordner(const std::string& vorsilbe) {
    std::string muster = (harness_temp() / (vorsilbe + "XXXXXX")).string();
    if (!::mkdtemp(muster.data())) throw std::runtime_error("mkdtemp");
    ::chmod(muster.c_str(), 0700);
    return muster;
}

// Who runs sway: the caller itself, or "nobody" when the caller is root.
struct Nutzer {
    uid_t uid;
    gid_t gid;
};
Nutzer sway_nutzer() {
    if (::geteuid() != 0) return {::geteuid(), ::getegid()};
    const passwd* p = ::getpwnam("nobody");
    if (!p) throw std::runtime_error("kein Nutzer \"nobody\" für sway");
    return {p->pw_uid, p->pw_gid};
}

// Output 1280x800 as the X server of the harness; no Xwayland, no borders.
constexpr const char* KONFIG =
    "output HEADLESS-1 resolution 1280x800 position 0 0\n"
    "xwayland disable\n"
    "default_border none\n"
    "default_floating_border none\n"
    "focus_follows_mouse no\n";

bool erreichbar(const fs::path& sockel) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string p = sockel.string();
    if (p.size() >= sizeof a.sun_path) {
        ::close(fd);
        return false;
    }
    std::copy(p.begin(), p.end(), a.sun_path);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The compositor's socket once it accepts connections.
std::optional<fs::path> sockel_in(const fs::path& ordner) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(ordner, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("wayland-", 0) == 0 && e.path().extension() != ".lock" && erreichbar(e.path())) return e.path();
    }
    return std::nullopt;
}

pid_t sway_starten(const Nutzer& n, const fs::path& ordner, const fs::path& konfig, const fs::path& log) {
    std::vector<std::string> umgebung = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + ordner.string(),
                                         "XDG_RUNTIME_DIR=" + ordner.string(), "WLR_BACKENDS=headless",
                                         "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"};
    std::vector<char*> envp;
    for (auto& e : umgebung) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv = {"sway", "--config", konfig.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDONLY);
        const int aus = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, 0);
        ::dup2(aus, 1);
        ::dup2(aus, 2);
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(n.gid) != 0 || ::setuid(n.uid) != 0))
            ::_exit(126);
        // A test process that dies takes its compositor along (set after the change of user,
        // which clears it).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

std::vector<std::string> unter_wayland_auf(const WaylandDesktop& d, const std::vector<std::string>& argv) {
    std::vector<std::string> mit = {"env", "-u", "DISPLAY", "WAYLAND_DISPLAY=" + d.anzeige,
                                    "XDG_RUNTIME_DIR=" + d.laufzeit.string(), "GDK_BACKEND=wayland"};
    mit.insert(mit.end(), argv.begin(), argv.end());
    return mit;
}

// Starts `argv` with its standard streams on /dev/null; with `mit_uns_enden` it gets SIGTERM when
// the test process dies.
pid_t still_starten(std::vector<std::string> argv, bool mit_uns_enden) {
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
        if (mit_uns_enden) ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Without an input device the seat has no keyboard, and no window ever gets the keyboard focus:
// a virtual keyboard that does nothing for a day stands in for the machine's keyboard.
pid_t tastatur_halten(std::vector<std::string> argv) { return still_starten(std::move(argv), true); }

}  // namespace

const WaylandDesktop& wayland_desktop() {
    sitzungsbus();
    static std::mutex riegel;
    std::lock_guard lock(riegel);
    static Sway sway;
    if (sway.pid > 0) return sway.desktop;

    const Nutzer n = sway_nutzer();
    const fs::path ordner = neuer_ordner("orvane-sway-");
    sway.ordner.push_back(ordner);
    const fs::path konfig = ordner / "config";
    datei_schreiben(konfig, KONFIG);
    if (::chown(ordner.c_str(), n.uid, n.gid) != 0 || ::chown(konfig.c_str(), n.uid, n.gid) != 0)
        throw std::runtime_error("der Ordner für sway lässt sich nicht übergeben");
    // The log lies beside the runtime folder: sway's own folder is closed to the test's user when
    // that is not root.
    const fs::path log = ordner.string() + ".log";
    sway.ordner.push_back(log);
    sway.pid = sway_starten(n, ordner, konfig, log);

    std::optional<fs::path> sockel;
    const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(sockel = sockel_in(ordner)) && std::chrono::steady_clock::now() < ende) {
        if (::waitpid(sway.pid, nullptr, WNOHANG) == sway.pid) {
            sway.pid = -1;
            throw std::runtime_error("sway endete beim Start: " + datei_lesen(log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!sockel) throw std::runtime_error("sway startet nicht: " + datei_lesen(log));

    const fs::path laufzeit = neuer_ordner("orvane-wl-");
    sway.ordner.push_back(laufzeit);
    sway.desktop = {sockel->string(), laufzeit, log};
    sway.tastatur = tastatur_halten(unter_wayland_auf(sway.desktop, {"wtype", "-s", "86400000"}));
    return sway.desktop;
}

std::vector<std::string> unter_wayland(const std::vector<std::string>& argv) {
    return unter_wayland_auf(wayland_desktop(), argv);
}

void wayland_kopieren(const std::string& text) {
    const pid_t pid = still_starten(unter_wayland({"wl-copy", "--", text}), false);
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
    ::setenv("WAYLAND_DISPLAY", wayland_desktop().anzeige.c_str(), 1);
}

WaylandUmgebung::~WaylandUmgebung() {
    if (hatte_) {
        ::setenv("WAYLAND_DISPLAY", alt_.c_str(), 1);
    } else {
        ::unsetenv("WAYLAND_DISPLAY");
    }
}

}  // namespace orvane::test
