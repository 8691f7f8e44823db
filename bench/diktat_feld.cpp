// Dictation as the user feels it, on the test desktop: the program started as a user starts it, a
// GTK window with the focus in a text field, the trigger key held and let go through XTest, and a
// loopback service that answers at once. Measures from the key's release to the text in the field
// (the field's own change report), the first dictation of fresh processes apart; the memory of the
// process (RSS and PSS, RSS by kind of mapping) after start and after 100 dictations, with GTK's GL
// probing off (the program's default) and on; and the same dictation through a do-it-yourself pipeline
// (bench/diy_pipeline.sh: parecord, ffmpeg, curl, xdotool) against the same service. Prints
// figures, asserts nothing.
//
//   bench_diktat_feld [DIKTATE [FRISCHE [komp]]]   (default 100 dictations in the long run, 4 more
//   fresh processes, no compositing manager)
#include "basis/konfig.hpp"
#include "bench/speicherkarte.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
namespace fs = std::filesystem;
using namespace orvane;
using Uhr = std::chrono::steady_clock;

// The key is held while speech plays into the test sound server, as a user speaks.
constexpr auto VORLAUF = std::chrono::milliseconds(300);
constexpr auto ZWISCHEN = std::chrono::milliseconds(600);
constexpr double TEXT_WARTEN_S = 15.0;
const std::string TEXT = "Hallo Welt.";

double ms(Uhr::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A child process whose standard output lines are kept with their arrival time; standard input
// stays open (a line can be written to it) until the child is ended.
class Kind {
public:
    // `terminal`: standard output and error on a pseudo-terminal, as when started from a terminal.
    Kind(const std::vector<std::string>& argv, const std::vector<std::string>& zusatz_env = {}, bool terminal = false) {
        int aus[2], ein[2];
        if (terminal) {
            if (::openpty(&aus[0], &aus[1], nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
            ::fcntl(aus[0], F_SETFD, FD_CLOEXEC);
            ::fcntl(aus[1], F_SETFD, FD_CLOEXEC);
        } else if (::pipe2(aus, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        if (::pipe2(ein, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t a;
        posix_spawn_file_actions_init(&a);
        posix_spawn_file_actions_adddup2(&a, ein[0], 0);
        posix_spawn_file_actions_adddup2(&a, aus[1], 1);
        posix_spawn_file_actions_adddup2(&a, aus[1], 2);
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
        for (const auto& z : zusatz_env) env_text.push_back(z);
        std::vector<char*> env, args;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::vector<std::string> argv_kopie = argv;
        for (auto& s : argv_kopie) args.push_back(s.data());
        args.push_back(nullptr);
        const int f = posix_spawnp(&pid_, args[0], &a, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&a);
        ::close(aus[1]);
        ::close(ein[0]);
        if (f != 0) throw std::runtime_error("posix_spawn " + argv[0]);
        ein_ = ein[1];
        leser_ = std::thread([this, fd = aus[0]] { lesen(fd); });
    }
    ~Kind() { beenden(); }
    Kind(const Kind&) = delete;
    Kind& operator=(const Kind&) = delete;

    pid_t pid() const { return pid_; }

    void schreiben(const std::string& zeile) {
        const std::string z = zeile + "\n";
        if (::write(ein_, z.data(), z.size()) < 0) std::perror("write");
    }

    // The first line from `ab` on for which `passt` holds, with its arrival time.
    std::optional<std::pair<Uhr::time_point, std::string>> warte_auf(
        size_t ab, const std::function<bool(const std::string&)>& passt, double sekunden) {
        std::unique_lock lock(m_);
        const auto ende = Uhr::now() + std::chrono::duration_cast<Uhr::duration>(std::chrono::duration<double>(sekunden));
        for (size_t i = ab;; ++i) {
            if (!cv_.wait_until(lock, ende, [&] { return zeilen_.size() > i || zu_; })) return std::nullopt;
            if (zeilen_.size() <= i) return std::nullopt;
            if (passt(zeilen_[i].second)) return zeilen_[i];
        }
    }
    size_t anzahl() {
        std::lock_guard lock(m_);
        return zeilen_.size();
    }
    std::string alles() {
        std::lock_guard lock(m_);
        std::string s;
        for (auto& [t, z] : zeilen_) s += z + "\n";
        return s;
    }

    void beenden() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (ein_ >= 0) ::close(ein_);
            ein_ = -1;
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (leser_.joinable()) leser_.join();
    }

private:
    void lesen(int fd) {
        std::string teil;
        char puffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, puffer, sizeof puffer);
            if (n <= 0) break;
            const auto jetzt = Uhr::now();
            std::lock_guard lock(m_);
            for (ssize_t i = 0; i < n; ++i) {
                if (puffer[i] == '\r') continue;
                if (puffer[i] == '\n') {
                    zeilen_.emplace_back(jetzt, teil);
                    teil.clear();
                } else {
                    teil.push_back(puffer[i]);
                }
            }
            cv_.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(m_);
        zu_ = true;
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    int ein_ = -1;
    std::thread leser_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<Uhr::time_point, std::string>> zeilen_;
    bool zu_ = false;
};

// The field's content holds the text `n` times.
std::function<bool(const std::string&)> feld_mit(int n) {
    return [n](const std::string& z) {
        if (!z.starts_with("text:")) return false;
        int k = 0;
        for (size_t p = z.find(TEXT); p != std::string::npos; p = z.find(TEXT, p + TEXT.size())) ++k;
        return k >= n;
    };
}

// The trigger key (left Control) pressed and let go through XTest, as a keyboard would.
class Taste {
public:
    Taste() : d_(XOpenDisplay(nullptr)) {
        if (!d_) throw std::runtime_error("kein X-Bildschirm");
        code_ = XKeysymToKeycode(d_, XK_Control_L);
    }
    ~Taste() { XCloseDisplay(d_); }
    Taste(const Taste&) = delete;
    Taste& operator=(const Taste&) = delete;
    void druecken() { senden(true); }
    // Answers the moment of the release.
    Uhr::time_point loslassen() {
        const auto t = Uhr::now();
        senden(false);
        return t;
    }

private:
    void senden(bool unten) {
        XTestFakeKeyEvent(d_, code_, unten ? True : False, CurrentTime);
        XSync(d_, False);
    }
    Display* d_;
    KeyCode code_ = 0;
};

struct Speicher {
    double rss_mb = -1, pss_mb = -1;
    bool gl = false;  // a GL driver (libGL, a DRI driver or LLVM) is mapped
};

Speicher speicher(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Speicher s;
    std::string zeile;
    while (std::getline(f, zeile)) {
        if (zeile.starts_with("Rss:")) s.rss_mb = std::atof(zeile.c_str() + 4) / 1024.0;
        if (zeile.starts_with("Pss:")) s.pss_mb = std::atof(zeile.c_str() + 4) / 1024.0;
    }
    std::ifstream karte("/proc/" + std::to_string(pid) + "/maps");
    while (std::getline(karte, zeile))
        if (zeile.find("libGLX") != std::string::npos || zeile.find("_dri.so") != std::string::npos ||
            zeile.find("libLLVM") != std::string::npos)
            s.gl = true;
    return s;
}

struct Reihe {
    std::vector<double> werte;
    int fehlschlaege = 0;
    void zeigen(const char* was) const {
        if (werte.empty()) {
            std::printf("%-52s keine Werte (%d ohne Text)\n", was, fehlschlaege);
            return;
        }
        std::vector<double> w = werte;
        std::sort(w.begin(), w.end());
        std::printf("%-52s n=%zu  min %6.1f  p50 %6.1f  p90 %6.1f  max %6.1f ms", was, w.size(), w.front(),
                    w[w.size() / 2], w[std::min(w.size() - 1, w.size() * 9 / 10)], w.back());
        if (fehlschlaege) std::printf("  (%d ohne Text)", fehlschlaege);
        std::printf("\n");
    }
};

class Tisch {
public:
    Tisch() {
        test::sitzungsbus();
        test::x_server();
        test::ton_server();
        fs::create_directories(heim.pfad() / "tmp");
        ::setenv("TMPDIR", (heim.pfad() / "tmp").c_str(), 1);
        konfig_speichern(Wert{{"server", dienst.adresse()}, {"server_token", "geheim"}, {"taste", "ctrl"},
                              {"modus", "halten"}});
        feld = std::make_unique<Kind>(std::vector<std::string>{TEXTFENSTER, "feld"});
        if (!feld->warte_auf(0, [](const std::string& z) { return z == "bereit"; }, 30))
            throw std::runtime_error("Textfenster meldet sich nicht");
    }

    // One dictation with the program: hold, let go, wait for the text. Release to text in ms.
    std::optional<double> diktat(Taste& taste, Kind* programm = nullptr) {
        const size_t ab = feld->anzahl();
        taste.druecken();
        sprechen();
        const auto los = taste.loslassen();
        auto z = feld->warte_auf(ab, feld_mit(gesetzt + 1), TEXT_WARTEN_S);
        if (!z) {
            if (programm)
                std::fprintf(stderr, "kein Text (%zu Anfragen beim Dienst, %d Texte im Feld); Programm:\n%s\nFeld:\n%s\n",
                             dienst.anfragen().size(), gesetzt, programm->alles().c_str(), feld->alles().c_str());
            return std::nullopt;
        }
        ++gesetzt;
        anfrage_bis.push_back(ms(dienst.letzte().ende - los));
        return ms(z->first - los);
    }

    // One dictation through the do-it-yourself script.
    std::optional<double> diy_diktat() {
        const size_t ab = feld->anzahl();
        Kind skript({"sh", std::string(ORVANE_QUELLEN) + "/bench/diy_pipeline.sh", dienst.adresse(), "geheim"});
        sprechen();
        const auto los = Uhr::now();
        skript.schreiben("los");
        auto z = feld->warte_auf(ab, feld_mit(gesetzt + 1), 30);
        if (!z) {
            std::fprintf(stderr, "DIY ohne Text:\n%s\n", skript.alles().c_str());
            return std::nullopt;
        }
        ++gesetzt;
        return ms(z->first - los);
    }

    void sprechen() {
        std::this_thread::sleep_for(VORLAUF);
        test::abspielen(sprache);
    }

    std::unique_ptr<Kind> programm(const std::vector<std::string>& env = {}) {
        // From a terminal, so that the settings window does not open by itself and take the focus.
        auto p = std::make_unique<Kind>(std::vector<std::string>{SPRECHWERK_BIN}, env, true);
        if (!p->warte_auf(0, [](const std::string& z) { return z.starts_with("Bereit."); }, 30))
            throw std::runtime_error("Programm meldet nicht Bereit.:\n" + p->alles());
        return p;
    }

    test::TempHeim heim;
    test::Testdienst dienst{test::Testdienst::Art::http};
    fs::path sprache = test::sprache_wav("Guten Morgen, das ist ein Diktat.", heim.pfad());
    std::unique_ptr<Kind> feld;
    int gesetzt = 0;  // how often the text is in the field
    std::vector<double> anfrage_bis;  // release to the request's last byte at the service
};

void speicher_zeigen(const char* wann, const Speicher& s) {
    std::printf("%-52s RSS %6.1f MB  PSS %6.1f MB  GL-Treiber %s\n", wann, s.rss_mb, s.pss_mb,
                s.gl ? "geladen" : "nicht geladen");
}

}  // namespace

int main(int argc, char** argv) {
    const int diktate = argc > 1 ? std::max(20, std::atoi(argv[1])) : 100;
    const int frische = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    // "komp": a compositing manager runs, as on most desktops (the pill then gets its RGBA visual).
    if (argc > 3 && std::string(argv[3]) == "komp") test::compositor();
    Tisch tisch;
    Taste taste;
    Reihe erste, weitere, diy;

    // GTK's GL probing on (an empty GDK_GL, which the program leaves alone): idle memory only.
    {
        auto p = tisch.programm({"GDK_GL="});
        std::this_thread::sleep_for(std::chrono::seconds(3));
        speicher_zeigen("Leerlauf nach dem Start, GL-Prüfung an (GDK_GL=)", speicher(p->pid()));
    }

    // The long run: memory after start, the first dictation, then `diktate` more.
    {
        auto p = tisch.programm();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        speicher_zeigen("Leerlauf nach dem Start", speicher(p->pid()));
        speicherkarte::arten_zeigen(p->pid());
        if (auto t = tisch.diktat(taste, p.get())) erste.werte.push_back(*t); else ++erste.fehlschlaege;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const Speicher nach_erstem = speicher(p->pid());
        speicher_zeigen("nach dem ersten Diktat", nach_erstem);
        speicherkarte::arten_zeigen(p->pid());
        for (int i = 0; i < diktate; ++i) {
            std::this_thread::sleep_for(ZWISCHEN);
            if (auto t = tisch.diktat(taste, p.get())) weitere.werte.push_back(*t); else ++weitere.fehlschlaege;
            if (i == 19) weitere.zeigen("Loslassen bis Text im Feld, Diktate 2 bis 21");
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const std::string titel = "nach " + std::to_string(diktate + 1) + " Diktaten";
        const Speicher danach = speicher(p->pid());
        speicher_zeigen(titel.c_str(), danach);
        speicherkarte::arten_zeigen(p->pid());
        std::printf("%-52s RSS %+6.1f MB  PSS %+6.1f MB\n", "Zuwachs über die weiteren Diktate",
                    danach.rss_mb - nach_erstem.rss_mb, danach.pss_mb - nach_erstem.pss_mb);
    }

    // More fresh processes: their first dictation, the key pressed half a second after "Bereit."
    // (the warming runs in the main loop right after that line).
    for (int i = 0; i < frische; ++i) {
        auto p = tisch.programm();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (auto t = tisch.diktat(taste, p.get())) erste.werte.push_back(*t); else ++erste.fehlschlaege;
        // The text is there once V is down; ended before the paste has let go of V and Control,
        // the process would leave both down in the X server.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }

    // The do-it-yourself pipeline against the same service and field, no program running.
    for (int i = 0; i < 10; ++i) {
        if (auto t = tisch.diy_diktat()) diy.werte.push_back(*t); else ++diy.fehlschlaege;
        std::this_thread::sleep_for(ZWISCHEN);
    }

    Reihe anfrage{tisch.anfrage_bis, 0};
    const std::string erste_titel = "Loslassen bis Text im Feld, erstes Diktat (" + std::to_string(frische + 1) + " Starts)";
    erste.zeigen(erste_titel.c_str());
    weitere.zeigen("Loslassen bis Text im Feld, alle weiteren Diktate");
    anfrage.zeigen("  davon Loslassen bis letztes Anfragebyte");
    diy.zeigen("Eigenbau (parecord, ffmpeg, curl, xdotool)");
    return 0;
}
