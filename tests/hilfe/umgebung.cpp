#include "tests/hilfe/umgebung.hpp"

#include "basis/c_griff.hpp"
#include "basis/daten.hpp"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

// Background services of this test process, ended by PID at exit (newest first), and the lease on
// a shared desktop, given back last: the next test finds none of this process's windows on it.
struct Dienste {
    std::vector<pid_t> pids;
    std::vector<fs::path> ordner;
    Fd leihe;
    ~Dienste() {
        for (auto it = pids.rbegin(); it != pids.rend(); ++it) {
            // Once reaped, the number may belong to another process: it is never signalled again.
            ::kill(*it, SIGTERM);
            bool fort = false;
            for (int i = 0; i < 100 && !fort; ++i) {
                fort = ::waitpid(*it, nullptr, WNOHANG) != 0;
                if (!fort) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (fort) continue;
            ::kill(*it, SIGKILL);
            ::waitpid(*it, nullptr, 0);
        }
        std::error_code ec;
        for (auto& o : ordner) fs::remove_all(o, ec);
    }
};

Dienste& dienste() {
    static Dienste d;
    return d;
}

std::mutex& harness_riegel() {
    static std::mutex m;
    return m;
}

// The temp folder as the test process found it: TempHeim points TMPDIR into itself, while the
// harness's services outlive every TempHeim.
const fs::path HARNESS_TEMP = [] {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? fs::path(t) : fs::path("/tmp");
}();

fs::path temp_ordner(const std::string& vorsilbe) {
    std::string muster = (HARNESS_TEMP / (vorsilbe + "XXXXXX")).string();
    if (!::mkdtemp(muster.data())) throw std::runtime_error("mkdtemp");
    return muster;
}

// Starts a service in its own process group; `fd_kind` (if >= 0) stays open in the child. A
// `bleibend` one outlives this process (in a session of its own) and is not ended at exit.
pid_t hintergrund(const std::vector<std::string>& argv, int fd_kind = -1, bool still = true, bool bleibend = false) {
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (bleibend) {
            ::setsid();
            // Nothing of the test process (its sockets, its output to ctest) stays open in it.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != fd_kind) ::close(fd);
        } else {
            ::setpgid(0, 0);
        }
        if (fd_kind >= 0) ::fcntl(fd_kind, F_SETFD, 0);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        if (still) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (!bleibend) dienste().pids.push_back(pid);
    return pid;
}

std::string zeile_lesen(int fd, double sekunden) {
    std::string z;
    auto ende = std::chrono::steady_clock::now() + std::chrono::duration<double>(sekunden);
    while (std::chrono::steady_clock::now() < ende) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) break;
        if (c == '\n') return z;
        z.push_back(c);
    }
    if (z.empty()) throw std::runtime_error("Dienst meldet sich nicht");
    return z;
}

// FNV-1a: a name for a kept file that is the same in every test process.
std::string streuwert(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
    return name;
}

}  // namespace

bool warten_bis(double sekunden, const std::function<bool()>& bedingung) {
    auto ende = std::chrono::steady_clock::now() + std::chrono::duration<double>(sekunden);
    while (std::chrono::steady_clock::now() < ende) {
        if (bedingung()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return bedingung();
}

fs::path gelagert(const std::string& schluessel, const std::string& endung,
                  const std::function<void(const fs::path&)>& machen) {
    const fs::path lager = ORVANE_TESTLAGER;
    const fs::path datei = lager / (streuwert(schluessel) + endung);
    std::error_code ec;
    if (fs::file_size(datei, ec) > 0 && !ec) return datei;
    fs::create_directories(lager);
    // Made under a name of this process and renamed: a process running beside never reads half a file.
    const fs::path neu = lager / (streuwert(schluessel) + "." + std::to_string(::getpid()) + ".neu" + endung);
    try {
        machen(neu);
        if (fs::file_size(neu) == 0) throw std::runtime_error("leer gemacht: " + neu.string());
        fs::rename(neu, datei);
    } catch (...) {
        fs::remove(neu, ec);
        throw;
    }
    return datei;
}

const fs::path& harness_temp() { return HARNESS_TEMP; }

TempHeim::TempHeim() : pfad_(temp_ordner("orvane-heim-")) {
    const char* h = std::getenv("HOME");
    altes_home_ = h ? h : "";
    ::setenv("HOME", pfad_.c_str(), 1);
    if (const char* t = std::getenv("TMPDIR")) altes_temp_ = t;
    fs::create_directories(pfad_ / "tmp");
    ::setenv("TMPDIR", (pfad_ / "tmp").c_str(), 1);
    // The state folder (recordings in progress) lies in this home too.
    if (const char* z = std::getenv("XDG_STATE_HOME")) altes_zustand_ = z;
    ::unsetenv("XDG_STATE_HOME");
    daten_einrichten(pfad_);
}

TempHeim::~TempHeim() {
    ::setenv("HOME", altes_home_.c_str(), 1);
    if (altes_temp_) {
        ::setenv("TMPDIR", altes_temp_->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    if (altes_zustand_) ::setenv("XDG_STATE_HOME", altes_zustand_->c_str(), 1);
    std::error_code ec;
    fs::remove_all(pfad_, ec);
}

namespace {

// One desktop: session bus, X server with window manager, sound server, and their processes.
struct Desktop {
    std::string bus;      // DBUS_SESSION_BUS_ADDRESS
    std::string anzeige;  // DISPLAY
    std::string ton;      // PULSE_SERVER
    std::vector<pid_t> pids;
    // Each process's start time (clock ticks after boot): with it a pid that a later process got
    // is never taken for one of the desktop's.
    std::vector<std::string> starts;
};

// The value of an environment variable for the lifetime of the object.
class Umwelt {
public:
    Umwelt(const char* name, const std::string& wert) : name_(name) {
        if (const char* a = std::getenv(name)) alt_ = a;
        ::setenv(name, wert.c_str(), 1);
    }
    ~Umwelt() {
        if (alt_) {
            ::setenv(name_, alt_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    Umwelt(const Umwelt&) = delete;
    Umwelt& operator=(const Umwelt&) = delete;

private:
    const char* name_;
    std::optional<std::string> alt_;
};

std::string bus_starten(const fs::path& laufzeit, bool bleibend, std::vector<pid_t>& pids) {
    int enden[2];
    if (::pipe2(enden, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    Fd lesen(enden[0]), schreiben(enden[1]);
    // The accessibility bus that the session bus starts puts its socket into the runtime folder (else
    // into the HOME of the moment, which a TempHeim removes): give it one that lives as long as the bus.
    ::chmod(laufzeit.c_str(), 0700);
    {
        Umwelt ort("XDG_RUNTIME_DIR", laufzeit.string());
        pids.push_back(hintergrund(
            {"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(schreiben.get())},
            schreiben.get(), true, bleibend));
    }
    schreiben.schliessen();
    return zeile_lesen(lesen.get(), 20);
}

// Xvfb (1280x800x24) and openbox on it; expects the session bus in the environment.
std::string x_starten(bool bleibend, std::vector<pid_t>& pids) {
    int enden[2];
    if (::pipe2(enden, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    Fd lesen(enden[0]), schreiben(enden[1]);
    pids.push_back(hintergrund({"Xvfb", "-displayfd", std::to_string(schreiben.get()), "-screen", "0", "1280x800x24",
                                "-nolisten", "tcp", "-ac"},
                               schreiben.get(), true, bleibend));
    schreiben.schliessen();
    const std::string anzeige = ":" + zeile_lesen(lesen.get(), 20);
    Umwelt bildschirm("DISPLAY", anzeige);
    pids.push_back(hintergrund({"openbox", "--sm-disable"}, -1, true, bleibend));
    warten_bis(10, [] {
        return ausfuehren({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 5).aus.find("window id") != std::string::npos;
    });
    return anzeige;
}

// PulseAudio with the null sink "stumm" in `ordner`; answers the value for PULSE_SERVER.
std::string ton_starten(const fs::path& ordner, bool bleibend, std::vector<pid_t>& pids) {
    ::chmod(ordner.c_str(), 0700);
    fs::path skript = ordner / "start.pa";
    datei_schreiben(skript, "load-module module-native-protocol-unix socket=" + (ordner / "native").string() +
                                " auth-anonymous=1\n"
                                "load-module module-null-sink sink_name=stumm rate=48000\n"
                                "set-default-sink stumm\n"
                                "set-default-source stumm.monitor\n");
    const std::string server = "unix:" + (ordner / "native").string();
    Umwelt ort("XDG_RUNTIME_DIR", ordner.string());
    Umwelt ziel("PULSE_SERVER", server);
    // No real-time scheduling: started by root it would take it, and the kernel kills a real-time
    // thread that runs 200 ms without a pause, which mixing hundreds of sounds on a busy machine does.
    pids.push_back(hintergrund({"pulseaudio", "-n", "-F", skript.string(), "--daemonize=no", "--exit-idle-time=-1",
                                "--disallow-exit", "--use-pid-file=no", "--disable-shm=yes", "--realtime=no",
                                "--high-priority=no", "--log-target=stderr"},
                               -1, true, bleibend));
    if (!warten_bis(20, [] { return ausfuehren({"pactl", "info"}, 5).status == 0; }))
        throw std::runtime_error("PulseAudio startet nicht");
    // Without a stream, the null sink renders in its longest period (2 s); a recording that starts
    // meanwhile gets nothing from its monitor until the period ends. A steady stream of silence at a
    // short latency keeps the monitor delivering at once, as a real microphone does.
    pids.push_back(hintergrund(
        {"pacat", "--playback", "--raw", "--latency-msec=20", "--client-name=orvane-stille", "/dev/zero"}, -1, true,
        bleibend));
    return server;
}

bool eigener = false;

// Shared desktops: ctest runs every test in a process of its own, and starting a desktop costs more
// than most desktop tests. A test process leases one of a few desktops that outlive it, alone for
// its whole run, and starts them where none runs. A lease is an flock on the place's file; when all
// places are taken, the process starts a desktop of its own as before.
constexpr int PLAETZE = 4;
// Ends a shared desktop once no test has leased it for a minute, or leaves it alone once another
// desktop has taken its place. It signals a process only while the pid still has its start time.
constexpr const char* WAECHTER = R"sh(riegel=$1 stand=$2 pids=$3 starts=$4
while sleep 5; do
  (
    flock -n 9 || exit 1
    grep -qx "pids $pids" "$stand" || exit 0
    [ $(( $(date +%s) - $(stat -c %Y "$stand") )) -gt 60 ] || exit 1
    set -- $starts
    for p in $pids; do
      [ "$(cut -d' ' -f22 /proc/$p/stat 2>/dev/null)" = "$1" ] && kill $p
      shift
    done
    rm -rf "$(dirname "$stand")"
  ) 9>>"$riegel" && exit 0
done)sh";

// The fields of /proc/<pid>/stat after the program's name: [0] the state, [19] the start time.
std::vector<std::string> prozessfelder(pid_t pid) {
    const std::string stat = datei_lesen("/proc/" + std::to_string(pid) + "/stat");
    const auto ende = stat.rfind(')');
    std::vector<std::string> felder;
    if (ende == std::string::npos) return felder;
    std::istringstream ein(stat.substr(ende + 1));
    for (std::string f; ein >> f;) felder.push_back(f);
    return felder;
}

std::string startzeit(pid_t pid) {
    const auto f = prozessfelder(pid);
    return f.size() > 19 ? f[19] : "";
}

// Whether `pid` is still one of a desktop's programs, alive, and not another process that got its
// number (its start time tells).
bool unser(pid_t pid, const std::string& start) {
    std::string name = datei_lesen("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    const auto f = prozessfelder(pid);
    if (f.size() <= 19 || f[0] == "Z" || f[19] != start) return false;
    for (const char* p : {"dbus-daemon", "Xvfb", "openbox", "pulseaudio", "pacat"})
        if (name == p) return true;
    return false;
}

// Whether the desktop's programs all run and its sound server answers (a server can end while its
// process has not yet been reaped, or hang).
bool lebendig(const Desktop& d) {
    for (std::size_t i = 0; i < d.pids.size(); ++i)
        if (!unser(d.pids[i], d.starts[i])) return false;
    return ausfuehren({"pactl", "--server=" + d.ton, "info"}, 5).status == 0;
}

std::optional<Desktop> stand_lesen(const fs::path& datei) {
    std::istringstream ein(datei_lesen(datei));
    Desktop d;
    for (std::string z; std::getline(ein, z);) {
        if (z.rfind("bus ", 0) == 0) d.bus = z.substr(4);
        if (z.rfind("anzeige ", 0) == 0) d.anzeige = z.substr(8);
        if (z.rfind("ton ", 0) == 0) d.ton = z.substr(4);
        if (z.rfind("pids ", 0) == 0) {
            std::istringstream zahlen(z.substr(5));
            for (pid_t p; zahlen >> p;) d.pids.push_back(p);
        }
        if (z.rfind("starts ", 0) == 0) {
            std::istringstream zeiten(z.substr(7));
            for (std::string t; zeiten >> t;) d.starts.push_back(t);
        }
    }
    if (d.bus.empty() || d.anzeige.empty() || d.ton.empty() || d.pids.size() != 5 || d.starts.size() != 5)
        return std::nullopt;
    return d;
}

std::string liste(const std::vector<std::string>& werte) {
    std::string s;
    for (const auto& w : werte) s += (s.empty() ? "" : " ") + w;
    return s;
}

std::string pid_liste(const std::vector<pid_t>& pids) {
    std::vector<std::string> werte;
    for (pid_t p : pids) werte.push_back(std::to_string(p));
    return liste(werte);
}

// A key or button that a test before left down stays down in the X server after its sender is gone.
// A program of its own does it: the unit tests, which share this library, load no X library.
void tasten_loesen(const std::string& anzeige) {
    const Lauf l = ausfuehren({TASTEN_LOESEN, anzeige}, 20);
    if (l.status != 0) throw std::runtime_error("tasten_loesen " + anzeige + ": " + l.fehler);
}

Desktop geteilt_starten(const fs::path& ordner, const fs::path& riegel) {
    std::error_code ec;
    fs::remove_all(ordner, ec);
    fs::create_directories(ordner / "bus");
    fs::create_directories(ordner / "ton");
    // It outlives this test's home and temp folder.
    Umwelt heim("HOME", ordner.string());
    Umwelt temp("TMPDIR", ordner.string());
    Desktop d;
    d.bus = bus_starten(ordner / "bus", true, d.pids);
    Umwelt bus("DBUS_SESSION_BUS_ADDRESS", d.bus);
    d.anzeige = x_starten(true, d.pids);
    Umwelt bildschirm("DISPLAY", d.anzeige);
    d.ton = ton_starten(ordner / "ton", true, d.pids);
    for (pid_t p : d.pids) d.starts.push_back(startzeit(p));
    const fs::path stand = ordner / "stand";
    datei_schreiben(stand, "bus " + d.bus + "\nanzeige " + d.anzeige + "\nton " + d.ton + "\npids " +
                               pid_liste(d.pids) + "\nstarts " + liste(d.starts) + "\n");
    const fs::path waechter = ordner / "waechter.sh";
    skript_schreiben(waechter, WAECHTER);
    hintergrund({"sh", waechter.string(), riegel.string(), stand.string(), pid_liste(d.pids), liste(d.starts)}, -1,
                true, true);
    return d;
}

// The shared desktop this process has leased; none when it wants its own or all places are taken.
// Call with the harness lock held.
const Desktop* geteilt() {
    static bool versucht = false;
    static std::optional<Desktop> desktop;
    if (versucht) return desktop ? &*desktop : nullptr;
    versucht = true;
    if (eigener) return nullptr;
    const fs::path wurzel = HARNESS_TEMP / ("orvane-desktops-" + std::to_string(::getuid()) + "-" +
                                            streuwert(ORVANE_TESTLAGER).substr(0, 8));
    fs::create_directories(wurzel);
    ::chmod(wurzel.c_str(), 0700);
    for (int platz = 0; platz < PLAETZE; ++platz) {
        const fs::path riegel = wurzel / (std::to_string(platz) + ".riegel");
        Fd fd(::open(riegel.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        const fs::path ordner = wurzel / std::to_string(platz);
        std::optional<Desktop> d = stand_lesen(ordner / "stand");
        if (d && lebendig(*d)) {
            fs::last_write_time(ordner / "stand", fs::file_time_type::clock::now());
            tasten_loesen(d->anzeige);
        } else {
            if (d)
                for (std::size_t i = 0; i < d->pids.size(); ++i)
                    if (unser(d->pids[i], d->starts[i])) ::kill(d->pids[i], SIGKILL);
            d = geteilt_starten(ordner, riegel);
        }
        dienste().leihe = std::move(fd);
        desktop = std::move(d);
        return &*desktop;
    }
    return nullptr;
}

}  // namespace

void eigener_desktop() {
    std::lock_guard lock(harness_riegel());
    eigener = true;
}

std::string x_server() {
    // Every toolkit program on this display finds a session bus; without one GTK launches stray
    // bus daemons of its own.
    sitzungsbus();
    std::lock_guard lock(harness_riegel());
    static std::string anzeige;
    if (!anzeige.empty()) return anzeige;
    if (const Desktop* d = geteilt()) {
        anzeige = d->anzeige;
    } else {
        std::vector<pid_t> eigene;  // ended with the process's other services
        anzeige = x_starten(false, eigene);
    }
    ::setenv("DISPLAY", anzeige.c_str(), 1);
    return anzeige;
}

void compositor() {
    x_server();
    std::lock_guard lock(harness_riegel());
    static bool laeuft = false;
    if (laeuft) return;
    hintergrund({"xcompmgr"});
    laeuft = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

std::string ton_server() {
    std::lock_guard lock(harness_riegel());
    static bool laeuft = false;
    if (laeuft) return "stumm";
    fs::path ordner = temp_ordner("orvane-pulse-");
    dienste().ordner.push_back(ordner);
    ::chmod(ordner.c_str(), 0700);
    std::string server;
    if (const Desktop* d = geteilt()) {
        server = d->ton;
    } else {
        std::vector<pid_t> eigene;  // ended with the process's other services
        server = ton_starten(ordner, false, eigene);
    }
    // A runtime folder of this process: what programs leave in it stays with the test.
    ::setenv("XDG_RUNTIME_DIR", ordner.c_str(), 1);
    ::setenv("PULSE_SERVER", server.c_str(), 1);
    laeuft = true;
    return "stumm";
}

std::string sitzungsbus() {
    std::lock_guard lock(harness_riegel());
    static std::string adresse;
    if (!adresse.empty()) return adresse;
    if (const Desktop* d = geteilt()) {
        adresse = d->bus;
    } else {
        const fs::path laufzeit = temp_ordner("orvane-bus-");
        dienste().ordner.push_back(laufzeit);
        std::vector<pid_t> eigene;  // ended with the process's other services
        adresse = bus_starten(laufzeit, false, eigene);
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", adresse.c_str(), 1);
    return adresse;
}

fs::path sprache_wav(const std::string& text, const fs::path& ordner) {
    static int zaehler = 0;
    const fs::path gesprochen = gelagert("espeak-ng -v de\n" + text, ".wav", [&](const fs::path& ziel) {
        Lauf l = ausfuehren({"espeak-ng", "-v", "de", "-w", ziel.string(), text});
        if (l.status != 0) throw std::runtime_error("espeak-ng: " + l.fehler);
    });
    fs::path datei = ordner / ("sprache-" + std::to_string(++zaehler) + ".wav");
    fs::copy_file(gesprochen, datei, fs::copy_options::overwrite_existing);
    return datei;
}

bool aufnahme_im_tonserver() {
    ton_server();
    const Lauf l = ausfuehren({"pactl", "list", "short", "source-outputs"}, 10);
    return l.status == 0 && l.aus.find_first_not_of(" \t\n") != std::string::npos;
}

void abspielen(const fs::path& datei) {
    ton_server();
    Lauf l = ausfuehren({"paplay", "--device=stumm", datei.string()}, 60);
    if (l.status != 0) throw std::runtime_error("paplay: " + l.fehler);
}

Lauf ausfuehren(const std::vector<std::string>& argv, double sekunden) {
    int aus[2], fehler[2];
    if (::pipe2(aus, O_CLOEXEC) != 0 || ::pipe2(fehler, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(aus[1], 1);
        ::dup2(fehler[1], 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(aus[1]);
    ::close(fehler[1]);
    Lauf l;
    auto ende = std::chrono::steady_clock::now() + std::chrono::duration<double>(sekunden);
    bool offen_aus = true, offen_fehler = true;
    while ((offen_aus || offen_fehler) && std::chrono::steady_clock::now() < ende) {
        pollfd p[2] = {{offen_aus ? aus[0] : -1, POLLIN, 0}, {offen_fehler ? fehler[0] : -1, POLLIN, 0}};
        if (::poll(p, 2, 100) <= 0) continue;
        char puffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = ::read(p[i].fd, puffer, sizeof puffer);
            if (n > 0) {
                (i == 0 ? l.aus : l.fehler).append(puffer, static_cast<size_t>(n));
            } else {
                (i == 0 ? offen_aus : offen_fehler) = false;
            }
        }
    }
    ::close(aus[0]);
    ::close(fehler[0]);
    int st = 0;
    if (std::chrono::steady_clock::now() >= ende && ::waitpid(pid, &st, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
        l.status = -1;
        return l;
    }
    ::waitpid(pid, &st, 0);
    l.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return l;
}

Lauf im_terminal(const std::vector<std::string>& argv, double sekunden) {
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty");
    if (pid == 0) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    Lauf l;
    auto ende = std::chrono::steady_clock::now() + std::chrono::duration<double>(sekunden);
    while (std::chrono::steady_clock::now() < ende) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char puffer[4096];
        ssize_t n = ::read(master, puffer, sizeof puffer);
        if (n <= 0) break;  // EIO once the child has closed the terminal
        l.aus.append(puffer, static_cast<size_t>(n));
    }
    ::close(master);
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= ende) ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
    }
    l.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return l;
}

Lauf sprechwerk(const std::vector<std::string>& argumente, double sekunden) {
    std::vector<std::string> argv = {SPRECHWERK_BIN};
    argv.insert(argv.end(), argumente.begin(), argumente.end());
    return ausfuehren(argv, sekunden);
}

struct Hintergrundlauf::Innen {
    pid_t pid = -1;
    int eingabe = -1;
    int status = -1;
    mutable std::mutex m;
    std::string aus;
    std::thread leser;
};

Hintergrundlauf::Hintergrundlauf(const std::vector<std::string>& argv) : innen_(std::make_unique<Innen>()) {
    int ein[2], aus[2];
    if (::pipe2(ein, O_CLOEXEC) != 0 || ::pipe2(aus, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::dup2(ein[0], 0);
        ::dup2(aus[1], 1);
        ::dup2(aus[1], 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(ein[0]);
    ::close(aus[1]);
    innen_->pid = pid;
    innen_->eingabe = ein[1];
    innen_->leser = std::thread([i = innen_.get(), fd = aus[0]] {
        char puffer[4096];
        for (;;) {
            ssize_t n = ::read(fd, puffer, sizeof puffer);
            if (n <= 0) break;
            std::lock_guard lock(i->m);
            i->aus.append(puffer, static_cast<size_t>(n));
        }
        ::close(fd);
    });
}

Hintergrundlauf::~Hintergrundlauf() {
    beenden();
    if (innen_->leser.joinable()) innen_->leser.join();
}

bool Hintergrundlauf::warte_auf(const std::string& text, double sekunden) {
    return warten_bis(sekunden, [&] { return aus().find(text) != std::string::npos; });
}

std::string Hintergrundlauf::aus() const {
    std::lock_guard lock(innen_->m);
    return innen_->aus;
}

pid_t Hintergrundlauf::pid() const { return innen_->pid; }

int Hintergrundlauf::warten(double sekunden) {
    if (innen_->pid < 0) return innen_->status;
    int st = 0;
    bool fertig = warten_bis(sekunden, [&] { return ::waitpid(innen_->pid, &st, WNOHANG) == innen_->pid; });
    if (!fertig) return -1;
    innen_->status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    innen_->pid = -1;
    if (innen_->eingabe >= 0) ::close(std::exchange(innen_->eingabe, -1));
    return innen_->status;
}

int Hintergrundlauf::beenden(int signal) {
    if (innen_->pid < 0) return innen_->status;
    if (innen_->eingabe >= 0) ::close(std::exchange(innen_->eingabe, -1));
    ::kill(innen_->pid, signal);
    if (warten(5) < 0) {
        ::kill(innen_->pid, SIGKILL);
        warten(5);
    }
    return innen_->status;
}

int freier_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    ::close(fd);
    return ntohs(a.sin_port);
}

void skript_schreiben(const fs::path& pfad, const std::string& inhalt) {
    datei_schreiben(pfad, "#!/bin/sh\n" + inhalt + "\n");
    ::chmod(pfad.c_str(), 0755);
}

void pfad_voran(const fs::path& ordner) {
    const char* alt = std::getenv("PATH");
    std::string neu = ordner.string() + ":" + (alt ? alt : "/usr/bin:/bin");
    ::setenv("PATH", neu.c_str(), 1);
}

std::string datei_lesen(const fs::path& pfad) {
    std::ifstream ein(pfad, std::ios::binary);
    std::ostringstream s;
    s << ein.rdbuf();
    return s.str();
}

void datei_schreiben(const fs::path& pfad, const std::string& inhalt) {
    std::ofstream aus(pfad, std::ios::binary | std::ios::trunc);
    aus << inhalt;
}

}  // namespace orvane::test
