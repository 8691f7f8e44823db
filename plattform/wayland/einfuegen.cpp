// The clipboard and the paste keystroke on Wayland, through wl-copy/wl-paste (data control) and
// wtype (virtual keyboard) as child processes: arguments as lists, never a shell, and every run
// ended when it takes longer than its limit.
#include "plattform/wayland/wayland.hpp"

#include "basis/c_griff.hpp"
#include "plattform/prozess.hpp"

#include <libnotify/notify.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <stdexcept>
#include <string_view>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace orvane::wayland {
namespace {

using namespace std::chrono_literals;

// An owner that does not answer would hold a read as long as it likes: as with X11, such a read
// counts as "no text" (the limit includes the start of wl-paste).
constexpr auto LESEGRENZE = 1000ms;
constexpr auto SETZGRENZE = 3000ms;
// Seven steps with a pause of 0.01 s each, and the start of wtype.
constexpr auto TASTENGRENZE = 3000ms;

struct Lauf {
    int status = -1;       // -1: ended for taking too long
    std::string aus;
    std::string fehler;
};

class Aktionen {
public:
    Aktionen() { posix_spawn_file_actions_init(&a_); }
    ~Aktionen() { posix_spawn_file_actions_destroy(&a_); }
    Aktionen(const Aktionen&) = delete;
    Aktionen& operator=(const Aktionen&) = delete;
    posix_spawn_file_actions_t* get() { return &a_; }

private:
    posix_spawn_file_actions_t a_;
};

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

int status_von(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

// A started program and the parent's ends of its standard streams. Dropped before it was waited
// for, it is killed first and its streams closed after: a program waiting for the end of its input
// must not take the closing for its cue.
struct Kind {
    pid_t pid = -1;
    Fd ein, aus, fehler;
    Fd ende;  // readable once the program has ended (a pidfd); closed where the kernel has none

    Kind() = default;
    Kind(Kind&& k) noexcept
        : pid(std::exchange(k.pid, -1)), ein(std::move(k.ein)), aus(std::move(k.aus)), fehler(std::move(k.fehler)),
          ende(std::move(k.ende)) {}
    Kind& operator=(Kind&&) = delete;
    ~Kind() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

std::vector<char*> argumente(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    return args;
}

Kind starten(const std::vector<std::string>& argv) {
    auto [ein_lesen, ein_schreiben] = rohr();
    auto [aus_lesen, aus_schreiben] = rohr();
    auto [fehler_lesen, fehler_schreiben] = rohr();
    Aktionen a;
    posix_spawn_file_actions_adddup2(a.get(), ein_lesen.get(), 0);
    posix_spawn_file_actions_adddup2(a.get(), aus_schreiben.get(), 1);
    posix_spawn_file_actions_adddup2(a.get(), fehler_schreiben.get(), 2);
    std::vector<char*> args = argumente(argv);
    Kind k;
    const int fehler = ::posix_spawnp(&k.pid, args[0], a.get(), nullptr, args.data(), environ);
    if (fehler != 0) {
        k.pid = -1;
        throw std::runtime_error(argv[0] + " lässt sich nicht starten (ist es installiert?)");
    }
    k.ein = std::move(ein_schreiben);
    k.aus = std::move(aus_lesen);
    k.fehler = std::move(fehler_lesen);
    k.ende = Fd(static_cast<int>(::syscall(SYS_pidfd_open, k.pid, 0)));
    return k;
}

// Starts a program that is to act on the end of its input, and that must not act when this
// process dies before: the kernel kills it when the starting thread ends, and that thread waits
// for it or kills it. vfork: no copy of this process's memory; the child runs only system calls
// until exec, while this thread waits.
Kind starten_wartend(const std::vector<std::string>& argv) {
    const std::optional<std::filesystem::path> pfad = programm_pfad(argv[0]);
    if (!pfad) throw std::runtime_error(argv[0] + " lässt sich nicht starten (ist es installiert?)");
    const std::string datei = pfad->string();
    auto [ein_lesen, ein_schreiben] = rohr();
    auto [aus_lesen, aus_schreiben] = rohr();
    auto [fehler_lesen, fehler_schreiben] = rohr();
    std::vector<char*> args = argumente(argv);
    const pid_t eltern = ::getpid();
    Kind k;
    k.pid = ::vfork();
    if (k.pid < 0) {
        k.pid = -1;
        throw std::runtime_error(argv[0] + " lässt sich nicht starten (kein neuer Prozess)");
    }
    if (k.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != eltern) ::_exit(127);
        if (::dup2(ein_lesen.get(), 0) < 0 || ::dup2(aus_schreiben.get(), 1) < 0 ||
            ::dup2(fehler_schreiben.get(), 2) < 0)
            ::_exit(127);
        ::execve(datei.c_str(), args.data(), environ);
        ::_exit(127);
    }
    k.ein = std::move(ein_schreiben);
    k.aus = std::move(aus_lesen);
    k.fehler = std::move(fehler_lesen);
    k.ende = Fd(static_cast<int>(::syscall(SYS_pidfd_open, k.pid, 0)));
    return k;
}

// Writes `eingabe` to the program's standard input, closes it and waits until the program has
// ended, at most `grenze`. The run ends with the program, not with its output streams: wl-copy
// leaves a process of its own behind that serves the clipboard and may hold them open.
Lauf abwarten(Kind& k, const std::string& eingabe, std::chrono::milliseconds grenze) {
    for (const Fd* fd : {&k.ein, &k.aus, &k.fehler}) nicht_blockierend(*fd);
    Lauf lauf;
    size_t geschrieben = 0;
    if (eingabe.empty()) k.ein.schliessen();
    const auto ende = std::chrono::steady_clock::now() + grenze;
    for (;;) {
        pollfd p[4] = {{k.ein ? k.ein.get() : -1, POLLOUT, 0},
                       {k.aus ? k.aus.get() : -1, POLLIN, 0},
                       {k.fehler ? k.fehler.get() : -1, POLLIN, 0},
                       {k.ende ? k.ende.get() : -1, POLLIN, 0}};
        // wl-copy's serving process may keep the output streams open after wl-copy has ended: the
        // end of the program itself wakes the wait, or, without a pidfd, a short timeout does.
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
        ::poll(p, 4, k.ende ? static_cast<int>(std::max<std::chrono::milliseconds::rep>(rest.count(), 0)) : 1);
        if (k.ein && (p[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = schreiben(k.ein, std::string_view(eingabe).substr(geschrieben));
            if (n > 0) geschrieben += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || geschrieben == eingabe.size()) k.ein.schliessen();
        }
        if (k.aus) lesen(k.aus, lauf.aus);
        if (k.fehler) lesen(k.fehler, lauf.fehler);
        int st = 0;
        if (::waitpid(k.pid, &st, WNOHANG) == k.pid) {
            k.pid = -1;
            if (k.aus) lesen(k.aus, lauf.aus);
            if (k.fehler) lesen(k.fehler, lauf.fehler);
            lauf.status = status_von(st);
            return lauf;
        }
        if (std::chrono::steady_clock::now() >= ende) {
            ::kill(k.pid, SIGKILL);
            ::waitpid(k.pid, &st, 0);
            k.pid = -1;
            return lauf;
        }
    }
}

// Runs the program with `eingabe` on its standard input, at most `grenze`.
Lauf ausfuehren(const std::vector<std::string>& argv, const std::string& eingabe, std::chrono::milliseconds grenze) {
    Kind k = starten(argv);
    return abwarten(k, eingabe, grenze);
}

// The tool's own message, first line, for the user's line.
std::string meldung(const Lauf& l) {
    if (l.status < 0) return "keine Antwort";
    std::string m = l.fehler.empty() ? l.aus : l.fehler;
    m = m.substr(0, m.find('\n'));
    return m.empty() ? "Status " + std::to_string(l.status) : m;
}

bool enthaelt(const std::string& text, std::string_view teil) { return text.find(teil) != std::string::npos; }

std::optional<std::string> ablage_lesen() {
    const Lauf l = ausfuehren({"wl-paste", "--no-newline", "--type", "text"}, "", LESEGRENZE);
    if (l.status == 0) return l.aus;
    // Without a compositor nothing else can work either: that reaches the caller.
    if (enthaelt(l.fehler, "Failed to connect"))
        throw std::runtime_error("Zwischenablage nicht lesbar (wl-paste: " + meldung(l) + ")");
    // Every other answer ("No selection", "No suitable type of content copied", an owner that does
    // not answer) counts as no text, as a silent owner does on X11: at worst the earlier text is
    // not put back.
    return std::nullopt;
}

void ablage_schreiben(const std::vector<std::string>& argv, const std::string& eingabe) {
    const Lauf l = ausfuehren(argv, eingabe, SETZGRENZE);
    if (l.status != 0) throw std::runtime_error("Zwischenablage nicht beschreibbar (wl-copy: " + meldung(l) + ")");
}

// The text last put on the clipboard, for the notification when it cannot be pasted.
std::mutex gesetzt_riegel;
std::string zuletzt_gesetzt;

void ablage_setzen(const std::string& text) {
    // The text goes on standard input: in the argument list it would be readable by every user
    // through /proc, and long texts would not fit.
    ablage_schreiben({"wl-copy", "--type", "text/plain;charset=utf-8"}, text);
    std::lock_guard lock(gesetzt_riegel);
    zuletzt_gesetzt = text;
}

// Where no keystroke can be sent (GNOME offers no virtual keyboard), the text is shown in a desktop
// notification, so that the user sees it and knows it waits on the clipboard. Best effort: without
// a notification server only the failure itself reaches the caller.
void text_zeigen() {
    std::string text;
    {
        std::lock_guard lock(gesetzt_riegel);
        text = zuletzt_gesetzt;
    }
    if (text.empty()) return;
    static std::once_flag start;
    static bool bereit = false;
    std::call_once(start, [] { bereit = notify_init("Orvane"); });
    if (!bereit) return;
    // Servers that understand markup would take "<" in the text for a tag.
    CGriff<gchar, g_free> sicher(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
    const std::string koerper = "Einfügen ist hier nicht möglich, der Text liegt in der Zwischenablage:\n" +
                                std::string(sicher.get());
    CGriff<NotifyNotification, g_object_unref> hinweis(
        notify_notification_new("Text nicht eingefügt", koerper.c_str(), nullptr));
    notify_notification_show(hinweis.get(), nullptr);
}

// The steps of one wtype run. It first reads its standard input to the end (a text typed there,
// none here): so the run can start, connect and hand over its key map ahead, and send its keys
// only once that input is closed. The modifiers are those of wtype's own keyboard: keys the user
// still holds on a real keyboard do not change the paste. GTK skips the highest key of a virtual
// keyboard's key map, and a run's key map holds only the keys of that run: a trailing VoidSymbol
// takes that place. It types nothing in fields and terminals alike, and it is no modifier, so a key
// listener that sees it (through XWayland) cannot take it for a trigger key.
std::vector<std::string> tastenschritte(bool terminal) {
    std::vector<std::string> a = {"wtype", "-", "-M", "ctrl", "-s", "10"};
    if (terminal) a.insert(a.end(), {"-M", "shift", "-s", "10"});
    a.insert(a.end(), {"-P", "v", "-s", "10", "-p", "v", "-s", "10"});
    if (terminal) a.insert(a.end(), {"-m", "shift", "-s", "10"});
    a.insert(a.end(), {"-m", "ctrl", "-s", "10", "-P", "VoidSymbol", "-s", "10", "-p", "VoidSymbol", "-s", "10"});
    return a;
}

// Held while a wtype run sends its keys: one run at a time.
std::timed_mutex tastenriegel;

// Before the process ends, a run that is sending its keys completes, within its limit: the kernel
// would kill it with the thread that started it, and killed halfway it could leave Control pressed
// for the focused window. A run still waiting for its cue is killed and sends nothing.
void laufenden_tastendruck_abwarten() {
    if (tastenriegel.try_lock_for(TASTENGRENZE)) tastenriegel.unlock();
}

// For an end through exit(); the service's own end goes through tasten_loslassen.
struct Ausklang {
    Ausklang() = default;
    Ausklang(const Ausklang&) = delete;
    Ausklang& operator=(const Ausklang&) = delete;
    ~Ausklang() { laufenden_tastendruck_abwarten(); }
} ausklang;

// A wtype run started ahead and waiting for its cue; a failure to start reaches the sender.
class Tastenlauf {
public:
    explicit Tastenlauf(bool terminal) {
        try {
            kind_.emplace(starten_wartend(tastenschritte(terminal)));
        } catch (const std::exception&) {
            fehler_ = std::current_exception();
        }
    }

    void senden() {
        if (fehler_) std::rethrow_exception(fehler_);
        if (!kind_) throw std::runtime_error("kein Tastendruck möglich (schon gesendet)");
        std::lock_guard lock(tastenriegel);
        const Lauf l = abwarten(*kind_, "", TASTENGRENZE);
        kind_.reset();
        if (l.status != 0) throw std::runtime_error("kein Tastendruck möglich (wtype: " + meldung(l) + ")");
    }

private:
    std::optional<Kind> kind_;
    std::exception_ptr fehler_;
};

// The sending of a prepared keystroke, with the notification where it fails.
std::function<void()> tastendruck_bereiten(bool terminal) {
    auto lauf = std::make_shared<Tastenlauf>(terminal);
    return [lauf] {
        try {
            lauf->senden();
        } catch (const std::exception&) {
            text_zeigen();
            throw;
        }
    };
}

}  // namespace

bool programm_da(const std::string& name) { return programm_pfad(name).has_value(); }

void einfuegen_anschliessen(Plattformwege& w) {
    w.zwischenablage_lesen = ablage_lesen;
    w.zwischenablage_leeren = [] { ablage_schreiben({"wl-copy", "--clear"}, ""); };
    w.zwischenablage_setzen = ablage_setzen;
    // wl-copy offers a new selection with its own types only: nothing of the earlier one is left
    // to clear, and a wl-copy run of its own for it would only delay the paste.
    w.zwischenablage_leeren_vor_setzen = [] {};
    // Not one step as on X11: another program may copy between the read and the write. The window
    // is a few milliseconds long, once, a second after a paste.
    w.zwischenablage_tauschen = [](const std::string& erwartet, const std::string& neu) {
        if (ablage_lesen() != erwartet) return false;
        ablage_setzen(neu);
        return true;
    };
    // wl-copy's own process serves the text until another program copies, also after this program
    // has ended: nothing to hand over.
    w.zwischenablage_uebergeben = [] {};
    w.einfuege_tastendruck = [](bool terminal) { tastendruck_bereiten(terminal)(); };
    w.einfuege_tastendruck_bereiten = tastendruck_bereiten;
    w.tasten_loslassen = laufenden_tastendruck_abwarten;
}

}  // namespace orvane::wayland
