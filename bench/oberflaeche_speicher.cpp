// Idle memory of the running dictation service with its tray item and control server: before the
// settings window was ever opened, while it is open (opened through the tray menu), and after it
// was closed again; the process tree's figures beside the program's own. Prints figures, asserts
// nothing. Runs the real program on the test desktop (Xvfb, openbox, sound server, session bus with
// a stand-in tray watcher), started from a terminal so that no window opens by itself.
#include "basis/konfig.hpp"
#include "bench/speicherkarte.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace orvane;

namespace {

void schlafen(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

long feld_kb(const fs::path& datei, const std::string& name) {
    std::ifstream ein(datei);
    for (std::string z; std::getline(ein, z);)
        if (z.rfind(name + ":", 0) == 0) return std::stol(z.substr(name.size() + 1));
    return 0;
}

int elternteil(int pid) {
    std::ifstream ein("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(ein)), {});
    const size_t zu = s.rfind(')');
    if (zu == std::string::npos) return -1;
    std::istringstream rest(s.substr(zu + 2));
    std::string zustand;
    int ppid = -1;
    rest >> zustand >> ppid;
    return ppid;
}

using speicherkarte::prozesse;

int programm_pid() { return speicherkarte::pid_von(SPRECHWERK_BIN); }

struct Speicher {
    long rss_kb = 0, pss_kb = 0;         // the program's own process
    long kinder_rss_kb = 0, kinder_pss_kb = 0;  // its child processes (web view helpers)
    int kinder = 0;
};

Speicher messen(int pid) {
    auto pfad = [](int p, const char* datei) { return fs::path("/proc") / std::to_string(p) / datei; };
    Speicher s{feld_kb(pfad(pid, "status"), "VmRSS"), feld_kb(pfad(pid, "smaps_rollup"), "Pss")};
    // Descendants, found by walking each process's parents up to the program.
    for (int p : prozesse()) {
        int q = p;
        for (int tiefe = 0; tiefe < 8 && q > 1 && q != pid; ++tiefe) q = elternteil(q);
        if (q != pid || p == pid) continue;
        s.kinder_rss_kb += feld_kb(pfad(p, "status"), "VmRSS");
        s.kinder_pss_kb += feld_kb(pfad(p, "smaps_rollup"), "Pss");
        ++s.kinder;
    }
    return s;
}

// The median of five samples a second apart, the process left idle.
Speicher ruhig_messen(int pid) {
    std::vector<Speicher> proben;
    for (int i = 0; i < 5; ++i, schlafen(1.0)) proben.push_back(messen(pid));
    std::sort(proben.begin(), proben.end(), [](const auto& a, const auto& b) { return a.rss_kb < b.rss_kb; });
    return proben[2];
}

void zeigen(const char* was, const Speicher& s) {
    std::printf("%-34s RSS %6.1f MB  PSS %6.1f MB  | %d child process(es): RSS %6.1f MB  PSS %6.1f MB\n", was,
                s.rss_kb / 1024.0, s.pss_kb / 1024.0, s.kinder, s.kinder_rss_kb / 1024.0, s.kinder_pss_kb / 1024.0);
}

void baum_zeigen(const char* was, const Speicher& s) {
    std::printf("%-34s process tree: RSS %6.1f MB  PSS %6.1f MB\n", was, (s.rss_kb + s.kinder_rss_kb) / 1024.0,
                (s.pss_kb + s.kinder_pss_kb) / 1024.0);
}

// Asks the settings window to close as the window manager's close button does.
void fenster_schliessen() {
    const std::string ids = test::ausfuehren({"xdotool", "search", "--name", "^Orvane$"}, 20).aus;
    Display* x = XOpenDisplay(nullptr);
    if (!x) return;
    std::istringstream ein(ids);
    for (std::string id; std::getline(ein, id);) {
        if (id.empty()) continue;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = std::stoul(id);
        e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, e.xclient.window, False, NoEventMask, &e);
    }
    XSync(x, False);
    XCloseDisplay(x);
}

std::string gdbus(const std::vector<std::string>& argv) {
    std::vector<std::string> a = {"gdbus", "call", "--session"};
    a.insert(a.end(), argv.begin(), argv.end());
    return test::ausfuehren(a, 20).aus;
}

}  // namespace

int main() {
    test::sitzungsbus();
    test::x_server();
    test::ton_server();
    test::TempHeim heim;
    test::Testdienst dienst(test::Testdienst::Art::http);
    fs::create_directories(heim.pfad() / "tmp");
    ::setenv("TMPDIR", (heim.pfad() / "tmp").c_str(), 1);
    konfig_speichern(Wert{{"server", dienst.adresse()}, {"server_token", "geheim"}, {"taste", "ctrl"}, {"toene", false}});

    test::Hintergrundlauf waechter({LEISTENWAECHTER});
    if (!waechter.warte_auf("bereit", 30)) return 1;
    test::Hintergrundlauf p({"script", "-qfec", SPRECHWERK_BIN, "/dev/null"});
    if (!p.warte_auf("Bereit.", 60) || !waechter.warte_auf("angemeldet ", 30)) {
        std::fprintf(stderr, "%s\n%s\n", p.aus().c_str(), waechter.aus().c_str());
        return 1;
    }
    const int pid = programm_pid();
    std::smatch m;
    const std::string w = waechter.aus();
    std::regex_search(w, m, std::regex("angemeldet (\\S+) (\\S+)\n"));
    const std::string sender = m[1], pfad = m[2];

    schlafen(3.0);
    const Speicher vorher = ruhig_messen(pid);

    const std::string eig = gdbus({"--dest", sender, "--object-path", pfad, "--method",
                                   "org.freedesktop.DBus.Properties.Get", "--", "org.kde.StatusNotifierItem", "Menu"});
    std::regex_search(eig, m, std::regex("objectpath '([^']+)'"));
    const std::string menue = m[1];
    const std::string aufbau = gdbus({"--dest", sender, "--object-path", menue, "--method",
                                      "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    std::regex_search(aufbau, m, std::regex("\\((\\d+), \\{[^}]*'label': <'Fenster öffnen'>"));
    gdbus({"--dest", sender, "--object-path", menue, "--method", "com.canonical.dbusmenu.Event", "--", m[1].str(),
           "'clicked'", "<int32 0>", "0"});
    schlafen(8.0);  // the page loads and renders; then the process idles again
    const Speicher offen = ruhig_messen(pid);

    fenster_schliessen();
    for (int i = 0; i < 100 && messen(pid).kinder > 0; ++i) schlafen(0.1);
    schlafen(3.0);
    const Speicher zu = ruhig_messen(pid);

    std::printf("Idle memory of the running service (tray item + control server), pid %d\n", pid);
    zeigen("window never opened", vorher);
    zeigen("window open", offen);
    zeigen("window closed again", zu);
    baum_zeigen("window never opened", vorher);
    baum_zeigen("window open", offen);
    baum_zeigen("window closed again", zu);
    std::printf("closed minus never opened, process tree PSS: %+.1f MB\n",
                ((zu.pss_kb + zu.kinder_pss_kb) - (vorher.pss_kb + vorher.kinder_pss_kb)) / 1024.0);
    ::kill(pid, SIGTERM);  // the program itself, then the terminal around it
    p.warten(10);
    p.beenden();
    ::unsetenv("TMPDIR");
    return 0;
}
