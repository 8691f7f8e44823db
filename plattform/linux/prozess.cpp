#include "plattform/prozess.hpp"

#include "basis/c_griff.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <string_view>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace orvane {
namespace {

class SpawnAktionen {
public:
    SpawnAktionen() { posix_spawn_file_actions_init(&a_); }
    ~SpawnAktionen() { posix_spawn_file_actions_destroy(&a_); }
    SpawnAktionen(const SpawnAktionen&) = delete;
    SpawnAktionen& operator=(const SpawnAktionen&) = delete;
    posix_spawn_file_actions_t* get() { return &a_; }

private:
    posix_spawn_file_actions_t a_;
};

std::atomic<int> kind_aus{-1};
std::atomic<int> kind_fehler{-1};

std::vector<char*> argumente(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

int status_von(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

pid_t starten(const std::vector<std::string>& argv, SpawnAktionen& aktionen) {
    if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "leerer Aufruf");
    std::vector<char*> args = argumente(argv);
    pid_t pid = 0;
    int fehler = posix_spawnp(&pid, args[0], aktionen.get(), nullptr, args.data(), environ);
    if (fehler != 0) throw std::system_error(fehler, std::generic_category(), argv[0]);
    return pid;
}

void urstroeme(SpawnAktionen& aktionen, bool mit_fehler) {
    if (kind_aus >= 0) posix_spawn_file_actions_adddup2(aktionen.get(), kind_aus, 1);
    if (mit_fehler && kind_fehler >= 0) posix_spawn_file_actions_adddup2(aktionen.get(), kind_fehler, 2);
}

int warten(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status_von(st);
}

}  // namespace

int prozess_warten(const std::vector<std::string>& argv) {
    SpawnAktionen aktionen;
    urstroeme(aktionen, true);
    return warten(starten(argv, aktionen));
}

ProzessErgebnis prozess_lesen(const std::vector<std::string>& argv) {
    int enden[2];
    if (pipe2(enden, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    Fd lesen(enden[0]);
    Fd schreiben(enden[1]);
    SpawnAktionen aktionen;
    posix_spawn_file_actions_adddup2(aktionen.get(), schreiben.get(), 1);
    posix_spawn_file_actions_adddup2(aktionen.get(), schreiben.get(), 2);
    pid_t pid = starten(argv, aktionen);
    schreiben.schliessen();
    ProzessErgebnis erg;
    char puffer[4096];
    for (;;) {
        ssize_t n = ::read(lesen.get(), puffer, sizeof puffer);
        if (n > 0) {
            erg.text.append(puffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    erg.status = warten(pid);
    return erg;
}

void prozess_ausgaben_behalten(int aus, int fehler) {
    kind_aus = aus;
    kind_fehler = fehler;
}

void prozess_starten(const std::vector<std::string>& argv, bool stumm) {
    SpawnAktionen aktionen;
    urstroeme(aktionen, !stumm);
    if (stumm) posix_spawn_file_actions_addopen(aktionen.get(), 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = starten(argv, aktionen);
    // A detached reaper keeps no zombie behind and does not keep the process alive.
    std::thread([pid] { warten(pid); }).detach();
}

void prozess_starten_mit(const std::vector<std::string>& argv, int kanal, int nummer) {
    // dup2 onto itself would leave the close-on-exec mark: hand over a copy above `nummer`.
    const Fd kopie(::fcntl(kanal, F_DUPFD_CLOEXEC, nummer + 1));
    if (!kopie) throw std::system_error(errno, std::generic_category(), "Kanal");
    SpawnAktionen aktionen;
    urstroeme(aktionen, true);
    posix_spawn_file_actions_adddup2(aktionen.get(), kopie.get(), nummer);
    pid_t pid = starten(argv, aktionen);
    std::thread([pid] { warten(pid); }).detach();
}

std::optional<std::filesystem::path> programm_pfad(const std::string& name) {
    const char* pfad = std::getenv("PATH");
    std::string_view rest = pfad ? pfad : "/usr/bin:/bin";
    while (!rest.empty()) {
        const size_t doppel = rest.find(':');
        const std::filesystem::path ordner(std::string(rest.substr(0, doppel)));
        rest = doppel == std::string_view::npos ? std::string_view() : rest.substr(doppel + 1);
        if (!ordner.empty() && ::access((ordner / name).c_str(), X_OK) == 0) return ordner / name;
    }
    return std::nullopt;
}

// --- Runs with input and a time limit ---

namespace {

std::pair<Fd, Fd> rohr() {
    int e[2];
    if (::pipe2(e, O_CLOEXEC) != 0) throw std::runtime_error("keine Pipe für ein Hilfsprogramm");
    return {Fd(e[0]), Fd(e[1])};
}

void nicht_blockierend(const Fd& fd) { ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK); }

// Reads what is there now; false at the end of the stream.
bool lesen(Fd& fd, std::string& in) {
    char puffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), puffer, sizeof puffer);
        if (n > 0) {
            in.append(puffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        fd.schliessen();
        return false;
    }
}

// Writes without SIGPIPE: a program that has ended early must not end this process. The signal is
// held back for this thread only and a pending one taken away again.
ssize_t schreiben(const Fd& fd, std::string_view text) {
    sigset_t pipe, vorher;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &vorher);
    const ssize_t n = ::write(fd.get(), text.data(), text.size());
    const int fehler = errno;
    if (n < 0 && fehler == EPIPE) {
        const timespec sofort{0, 0};
        sigtimedwait(&pipe, nullptr, &sofort);
    }
    pthread_sigmask(SIG_SETMASK, &vorher, nullptr);
    errno = fehler;
    return n;
}

std::runtime_error nicht_startbar(const std::string& name, const char* grund) {
    return std::runtime_error(name + " lässt sich nicht starten (" + grund + ")");
}

struct Stroeme {
    Fd ein_lesen, ein_schreiben, aus_lesen, aus_schreiben, fehler_lesen, fehler_schreiben;
    Stroeme() {
        std::tie(ein_lesen, ein_schreiben) = rohr();
        std::tie(aus_lesen, aus_schreiben) = rohr();
        std::tie(fehler_lesen, fehler_schreiben) = rohr();
    }
};

pid_t frei_starten(const std::vector<std::string>& argv, const Stroeme& s) {
    SpawnAktionen a;
    posix_spawn_file_actions_adddup2(a.get(), s.ein_lesen.get(), 0);
    posix_spawn_file_actions_adddup2(a.get(), s.aus_schreiben.get(), 1);
    posix_spawn_file_actions_adddup2(a.get(), s.fehler_schreiben.get(), 2);
    std::vector<char*> args = argumente(argv);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], a.get(), nullptr, args.data(), environ) != 0)
        throw nicht_startbar(argv[0], "ist es installiert?");
    return pid;
}

// vfork: no copy of this process's memory; the child runs only system calls until exec, while
// this thread waits. Its end after a failed exec can only be _exit.
pid_t am_faden_starten(const std::vector<std::string>& argv, const Stroeme& s) {
    const std::optional<std::filesystem::path> pfad = programm_pfad(argv[0]);
    if (!pfad) throw nicht_startbar(argv[0], "ist es installiert?");
    const std::string datei = pfad->string();
    std::vector<char*> args = argumente(argv);
    const pid_t eltern = ::getpid();
    const pid_t pid = ::vfork();
    if (pid < 0) throw nicht_startbar(argv[0], "kein neuer Prozess");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != eltern) ::_exit(127);
        if (::dup2(s.ein_lesen.get(), 0) < 0 || ::dup2(s.aus_schreiben.get(), 1) < 0 ||
            ::dup2(s.fehler_schreiben.get(), 2) < 0)
            ::_exit(127);
        ::execve(datei.c_str(), args.data(), environ);
        ::_exit(127);
    }
    return pid;
}

}  // namespace

struct Kindprozess::Innen {
    pid_t pid = -1;
    Fd ein, aus, fehler;
    Fd ende;  // readable once the program has ended (a pidfd); closed where the kernel has none

    Innen() = default;
    Innen(const Innen&) = delete;
    Innen& operator=(const Innen&) = delete;
    ~Innen() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    bool beendet(Kindlauf& lauf) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) != pid) return false;
        pid = -1;
        if (aus) lesen(aus, lauf.aus);
        if (fehler) lesen(fehler, lauf.fehler);
        lauf.status = status_von(st);
        return true;
    }

    void abbrechen() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

Kindprozess::Kindprozess(const std::vector<std::string>& argv, Bindung bindung) : innen_(std::make_unique<Innen>()) {
    if (argv.empty()) throw std::runtime_error("leerer Aufruf");
    Stroeme s;
    innen_->pid = bindung == Bindung::an_faden ? am_faden_starten(argv, s) : frei_starten(argv, s);
    innen_->ein = std::move(s.ein_schreiben);
    innen_->aus = std::move(s.aus_lesen);
    innen_->fehler = std::move(s.fehler_lesen);
    innen_->ende = Fd(static_cast<int>(::syscall(SYS_pidfd_open, innen_->pid, 0)));
}

Kindprozess::Kindprozess(Kindprozess&&) noexcept = default;
Kindprozess::~Kindprozess() = default;

Kindlauf Kindprozess::abwarten(const std::string& eingabe, std::chrono::milliseconds grenze) {
    if (!innen_ || innen_->pid <= 0) throw std::logic_error("Kindprozess schon abgewartet");
    Innen& k = *innen_;
    for (const Fd* fd : {&k.ein, &k.aus, &k.fehler}) nicht_blockierend(*fd);
    Kindlauf lauf;
    size_t geschrieben = 0;
    if (eingabe.empty()) k.ein.schliessen();
    const auto ende = std::chrono::steady_clock::now() + grenze;
    for (;;) {
        pollfd p[4] = {{k.ein ? k.ein.get() : -1, POLLOUT, 0},
                       {k.aus ? k.aus.get() : -1, POLLIN, 0},
                       {k.fehler ? k.fehler.get() : -1, POLLIN, 0},
                       {k.ende ? k.ende.get() : -1, POLLIN, 0}};
        // The end of the program itself wakes the wait, or, without a pidfd, a short timeout does.
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
        ::poll(p, 4, k.ende ? static_cast<int>(std::max<std::chrono::milliseconds::rep>(rest.count(), 0)) : 1);
        if (k.ein && (p[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = schreiben(k.ein, std::string_view(eingabe).substr(geschrieben));
            if (n > 0) geschrieben += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || geschrieben == eingabe.size()) k.ein.schliessen();
        }
        if (k.aus) lesen(k.aus, lauf.aus);
        if (k.fehler) lesen(k.fehler, lauf.fehler);
        if (k.beendet(lauf)) return lauf;
        if (std::chrono::steady_clock::now() >= ende) {
            k.abbrechen();
            return lauf;
        }
    }
}

Kindlauf prozess_fuehren(const std::vector<std::string>& argv, const std::string& eingabe,
                         std::chrono::milliseconds grenze) {
    Kindprozess k(argv);
    return k.abwarten(eingabe, grenze);
}

}  // namespace orvane
