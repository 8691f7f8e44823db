#include "plattform/prozess.hpp"

#include "basis/c_griff.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <string_view>
#include <thread>
#include <unistd.h>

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

pid_t starten(const std::vector<std::string>& argv, SpawnAktionen& aktionen) {
    if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "leerer Aufruf");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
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
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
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

}  // namespace orvane
