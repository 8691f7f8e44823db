// The control surface of the running program on a real desktop: the status item and its menu as
// the panel sees them over the session bus, the settings window with the page in a real web view,
// the marker file, the ways the program ends, and the first start without service access.
#include "basis/c_griff.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "basis/protokoll.hpp"
#include "dictation/sprechwerk.hpp"
#include "ledger/verlauf.hpp"
#include "plattform/fenster.hpp"
#include "service/leitung.hpp"
#include "system/app.hpp"
#include "system/seite.hpp"
#include "tests/hilfe/oeffner.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <X11/Xlib.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

namespace orvane {
namespace {
namespace fs = std::filesystem;
using test::Hintergrundlauf;

void schlafen(double sekunden) { std::this_thread::sleep_for(std::chrono::duration<double>(sekunden)); }

std::string ausgabe(const std::vector<std::string>& argv) { return test::ausfuehren(argv, 20).aus; }

std::vector<std::string> zeilen(const std::string& text) {
    std::vector<std::string> z;
    std::istringstream ein(text);
    for (std::string s; std::getline(ein, s);)
        if (!s.empty()) z.push_back(s);
    return z;
}

// X windows titled "Orvane" with the settings window's size (the pill carries the same title).
std::vector<std::string> einstellungsfenster(bool nur_sichtbare) {
    std::vector<std::string> argv = {"xdotool", "search"};
    if (nur_sichtbare) argv.push_back("--onlyvisible");
    argv.insert(argv.end(), {"--name", "^Orvane$"});
    std::vector<std::string> treffer;
    for (const auto& id : zeilen(ausgabe(argv))) {
        const std::string mass = ausgabe({"xdotool", "getwindowgeometry", "--shell", id});
        if (mass.find("WIDTH=940\n") != std::string::npos && mass.find("HEIGHT=640\n") != std::string::npos)
            treffer.push_back(id);
    }
    return treffer;
}

bool warten_bis(double sekunden, const std::function<bool()>& bedingung) {
    for (auto ende = std::chrono::steady_clock::now() + std::chrono::duration<double>(sekunden);
         std::chrono::steady_clock::now() < ende; schlafen(0.2))
        if (bedingung()) return true;
    return bedingung();
}

// Distinct colours in a screenshot of the window: a blank web view has one.
int farben(const std::string& fenster, const fs::path& bild) {
    test::ausfuehren({"import", "-window", fenster, bild.string()}, 30);
    const std::string n = ausgabe({"convert", bild.string(), "-format", "%k", "info:"});
    return n.empty() ? 0 : std::stoi(n);
}

// Asks the window to close as the window manager's close button does (WM_DELETE_WINDOW).
void schliessen(const std::string& fenster) {
    const CGriff<Display, XCloseDisplay> x(XOpenDisplay(nullptr));
    ASSERT_TRUE(x);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = std::stoul(fenster);
    e.xclient.message_type = XInternAtom(x.get(), "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x.get(), "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.get(), e.xclient.window, False, NoEventMask, &e);
    XSync(x.get(), False);
}

// The processes below `pid` (children, their children, ...), each with its command name.
std::vector<std::pair<int, std::string>> nachkommen(int pid) {
    auto lesen = [](const fs::path& p) { return test::datei_lesen(p); };
    std::vector<std::pair<int, int>> eltern;  // pid, parent
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string n = e.path().filename();
        if (n.empty() || !std::all_of(n.begin(), n.end(), ::isdigit)) continue;
        const std::string stat = lesen(e.path() / "stat");
        const size_t zu = stat.rfind(')');
        if (zu == std::string::npos) continue;
        std::istringstream rest(stat.substr(zu + 2));
        std::string zustand;
        int ppid = -1;
        rest >> zustand >> ppid;
        if (zustand != "Z") eltern.emplace_back(std::stoi(n), ppid);
    }
    std::vector<std::pair<int, std::string>> gefunden;
    std::vector<int> offen = {pid};
    while (!offen.empty()) {
        const int p = offen.back();
        offen.pop_back();
        for (const auto& [kind, elter] : eltern) {
            if (elter != p) continue;
            std::string name = lesen(fs::path("/proc") / std::to_string(kind) / "comm");
            if (!name.empty() && name.back() == '\n') name.pop_back();
            gefunden.emplace_back(kind, name);
            offen.push_back(kind);
        }
    }
    return gefunden;
}

// Whether the process still runs (a zombie counts as ended).
bool lebt(int pid) {
    const std::string stat = test::datei_lesen(fs::path("/proc") / std::to_string(pid) / "stat");
    const size_t zu = stat.rfind(')');
    return zu != std::string::npos && stat.size() > zu + 2 && stat[zu + 2] != 'Z';
}

int port_aus(const std::string& aus) {
    std::smatch m;
    return std::regex_search(aus, m, std::regex("Oberfläche läuft auf 127\\.0\\.0\\.1:(\\d+)\r?\n")) ? std::stoi(m[1])
                                                                                              : -1;
}

Antwort anfrage(const std::string& adresse, const std::string& methode, const std::string& ziel,
                const std::string& koerper = "") {
    auto v = leitung_oeffnen(adresse, std::chrono::seconds(10));
    v->senden(methode, ziel, koerper, {{"Content-Type", "application/json"}});
    Antwort a = v->lesen();
    v->schliessen();
    return a;
}

// The status item as the panel sees it: its bus name and object path from the watcher's line.
struct Eintrag {
    std::string sender, pfad;
    std::string rufen(const std::string& objekt, const std::string& methode, const std::vector<std::string>& werte) const {
        std::vector<std::string> argv = {"gdbus", "call", "--session", "--dest", sender, "--object-path", objekt,
                                         "--method", methode, "--"};
        argv.insert(argv.end(), werte.begin(), werte.end());
        const auto l = test::ausfuehren(argv, 20);
        return l.aus + l.fehler;
    }
    std::string eigenschaften() const {
        return rufen(pfad, "org.freedesktop.DBus.Properties.GetAll", {"org.kde.StatusNotifierItem"});
    }
    std::string menue() const {
        std::smatch m;
        const std::string e = eigenschaften();
        return std::regex_search(e, m, std::regex("'Menu': <objectpath '([^']+)'>")) ? m[1].str() : "";
    }
    // The menu's entries below the root: id and properties as gdbus prints them.
    std::vector<std::pair<int, std::string>> eintraege() const {
        const std::string aufbau = rufen(menue(), "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
        const std::regex eintrag_re("\\((\\d+), \\{([^}]*)\\}");
        std::vector<std::pair<int, std::string>> e;
        for (auto it = std::sregex_iterator(aufbau.begin(), aufbau.end(), eintrag_re); it != std::sregex_iterator(); ++it)
            if ((*it)[1] != "0") e.emplace_back(std::stoi((*it)[1]), (*it)[2]);
        return e;
    }
    void klicken(int id) const {
        rufen(menue(), "com.canonical.dbusmenu.Event", {std::to_string(id), "'clicked'", "<int32 0>", "0"});
    }
};

struct Oberflaeche : ::testing::Test {
    test::TempHeim heim;
    test::Testdienst dienst{test::Testdienst::Art::http};
    fs::path geoeffnet = heim.pfad() / "geoeffnet.txt";

    void SetUp() override {
        test::sitzungsbus();
        test::x_server();
        test::ton_server();
        fs::create_directories(heim.pfad() / "tmp");
        ::setenv("TMPDIR", (heim.pfad() / "tmp").c_str(), 1);
        fs::create_directories(heim.pfad() / "bin");
        test::skript_schreiben(heim.pfad() / "bin" / "xdg-open", "printf '%s\\n' \"$@\" >> '" + geoeffnet.string() + "'");
        test::pfad_voran(heim.pfad() / "bin");
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    void mit_zugang() {
        konfig_speichern(Wert{{"server", dienst.adresse()}, {"server_token", "geheim"}, {"taste", "ctrl"}, {"toene", false}});
    }
    // Started as from the application menu: standard output is no terminal.
    std::unique_ptr<Hintergrundlauf> programm(const std::string& bis = "Bereit.") {
        auto p = std::make_unique<Hintergrundlauf>(std::vector<std::string>{SPRECHWERK_BIN});
        EXPECT_TRUE(p->warte_auf(bis, 60)) << p->aus();
        return p;
    }
    Eintrag angemeldet(Hintergrundlauf& waechter) {
        EXPECT_TRUE(waechter.warte_auf("angemeldet ", 30)) << waechter.aus();
        std::smatch m;
        const std::string aus = waechter.aus();
        if (!std::regex_search(aus, m, std::regex("angemeldet (\\S+) (\\S+)\n"))) return {};
        return {m[1], m[2]};
    }
};

TEST_F(Oberflaeche, FensterZeigtDieSeiteUndDieMarkeTraegtDieAdresse) {
    mit_zugang();
    auto p = programm("Fenster geöffnet.");
    const int port = port_aus(p->aus());
    ASSERT_GT(port, 0) << p->aus();
    EXPECT_LT(p->aus().find("Oberfläche läuft auf"), p->aus().find("Bereit."));
    EXPECT_NE(p->aus().find(". Fenster mit sprechwerk --oberflaeche."), std::string::npos) << "no panel, no panel words";

    const std::string marke = test::datei_lesen(MARKE());
    EXPECT_TRUE(std::regex_match(marke, std::regex("http://127\\.0\\.0\\.1:" + std::to_string(port) + "/\\?t=[A-Za-z0-9_-]{22}\n")))
        << marke;
    EXPECT_EQ(fs::status(MARKE()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << "the marker holds the token";
    EXPECT_EQ(anfrage("http://127.0.0.1:" + std::to_string(port), "GET", "/gesund").status, 200);

    std::vector<std::string> fenster;
    ASSERT_TRUE(warten_bis(30, [&] { return (fenster = einstellungsfenster(true)).size() == 1; })) << p->aus();
    // Centred on the 1280 × 800 screen (the window manager's title bar may push it down a little).
    const std::string mass = ausgabe({"xdotool", "getwindowgeometry", "--shell", fenster[0]});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(mass, m, std::regex("X=(\\d+)\nY=(\\d+)\n"))) << mass;
    EXPECT_NEAR(std::stoi(m[1]), (1280 - 940) / 2, 8) << mass;
    EXPECT_NEAR(std::stoi(m[2]), (800 - 640) / 2, 40) << mass;
    const fs::path bild = heim.pfad() / "fenster.png";
    EXPECT_TRUE(warten_bis(30, [&] { return farben(fenster[0], bild) > 20; }))
        << "the web view shows the page: " << farben(fenster[0], bild) << " colours";
}

// Installed as the package lays it out (program in bin/, modules and data files in folders of their
// own), the program finds its window module and its page there.
TEST_F(Oberflaeche, SysteminstallationZeigtIhrFensterMitDerSeite) {
    mit_zugang();
    const fs::path bau = fs::path(SPRECHWERK_BIN).parent_path();
    const fs::path bin = heim.pfad() / "usr" / "bin";
    fs::create_directories(bin);
    fs::copy_file(SPRECHWERK_BIN, bin / "sprechwerk");
    fs::create_directories(installierte_module(bin));
    for (const char* modul : {PROGRAMM_MODUL, FENSTER_MODUL}) fs::copy_file(bau / modul, installierte_module(bin) / modul);
    fs::create_directories(installierte_daten(bin).parent_path());
    fs::copy(fs::path(ORVANE_QUELLEN) / "resources", installierte_daten(bin), fs::copy_options::recursive);

    Hintergrundlauf p({(bin / "sprechwerk").string()});
    ASSERT_TRUE(p.warte_auf("Fenster geöffnet.", 60)) << p.aus();
    std::vector<std::string> fenster;
    ASSERT_TRUE(warten_bis(30, [&] { return (fenster = einstellungsfenster(true)).size() == 1; })) << p.aus();
    const fs::path bild = heim.pfad() / "fenster.png";
    EXPECT_TRUE(warten_bis(30, [&] { return farben(fenster[0], bild) > 20; }))
        << "the web view shows the page: " << farben(fenster[0], bild) << " colours";
}

TEST_F(Oberflaeche, StatussymbolMenueUndBeenden) {
    Hintergrundlauf waechter({LEISTENWAECHTER});
    ASSERT_TRUE(waechter.warte_auf("bereit", 30)) << waechter.aus();
    mit_zugang();
    auto p = programm("Fenster geöffnet.");
    const Eintrag e = angemeldet(waechter);
    ASSERT_FALSE(e.sender.empty()) << waechter.aus() << p->aus();
    EXPECT_NE(p->aus().find("Fenster über das Orvane-Symbol in der Leiste oder mit sprechwerk --oberflaeche."),
              std::string::npos) << p->aus();

    const std::string eigenschaften = e.eigenschaften();
    EXPECT_NE(eigenschaften.find("'IconName': <'wellenform'>"), std::string::npos) << eigenschaften;
    EXPECT_NE(eigenschaften.find("'Title': <'Orvane'>"), std::string::npos) << eigenschaften;
    EXPECT_NE(eigenschaften.find("'Status': <'Active'>"), std::string::npos) << eigenschaften;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(eigenschaften, m, std::regex("'IconThemePath': <'([^']+)'>"))) << eigenschaften;
    EXPECT_TRUE(fs::exists(fs::path(m[1].str()) / "wellenform.svg")) << m[1];

    const auto eintraege = e.eintraege();
    ASSERT_EQ(eintraege.size(), 5u);
    EXPECT_NE(eintraege[0].second.find("'label': <'Fenster öffnen'>"), std::string::npos) << eintraege[0].second;
    EXPECT_NE(eintraege[1].second.find("'label': <'Letzten Text einfügen'>"), std::string::npos) << eintraege[1].second;
    // No recording waits: the entry that would count them is hidden.
    EXPECT_NE(eintraege[2].second.find("'visible': <false>"), std::string::npos) << eintraege[2].second;
    EXPECT_NE(eintraege[3].second.find("'type': <'separator'>"), std::string::npos) << eintraege[3].second;
    EXPECT_NE(eintraege[4].second.find("'label': <'Beenden'>"), std::string::npos) << eintraege[4].second;
    EXPECT_NE(eintraege[4].second.find("'shortcut': <[['Control', 'q']]>"), std::string::npos) << eintraege[4].second;

    // The window opened by itself; closing ends it, and the menu brings a window again: one,
    // however often it is picked.
    std::vector<std::string> sichtbar;
    ASSERT_TRUE(warten_bis(30, [&] { return (sichtbar = einstellungsfenster(true)).size() == 1; }));
    schliessen(sichtbar[0]);
    EXPECT_TRUE(warten_bis(20, [&] { return einstellungsfenster(false).empty(); })) << "closing ends the window";
    e.klicken(eintraege[0].first);
    e.klicken(eintraege[0].first);
    EXPECT_TRUE(warten_bis(30, [&] { return einstellungsfenster(true).size() == 1; }));
    schlafen(1.0);  // a second window would be up by now
    EXPECT_EQ(einstellungsfenster(false).size(), 1u) << "one window";

    ASSERT_TRUE(fs::exists(MARKE()));
    e.klicken(eintraege[4].first);
    EXPECT_EQ(p->warten(20), 0) << p->aus();
    EXPECT_FALSE(fs::exists(MARKE()));
}

// A closed window asks nothing (its process has ended); shown again, its page loads the stored
// state at once.
TEST_F(Oberflaeche, GeschlossenesFensterFragtNichtsUndGezeigtHoltEsDenStand) {
    Hintergrundlauf waechter({LEISTENWAECHTER});
    ASSERT_TRUE(waechter.warte_auf("bereit", 30)) << waechter.aus();
    mit_zugang();
    auto p = programm("Fenster geöffnet.");
    const Eintrag e = angemeldet(waechter);
    const auto eintraege = e.eintraege();
    ASSERT_EQ(eintraege.size(), 5u);
    // Each request to the service is the program asking for the status the page shows.
    auto fragen = [&] { return dienst.anfragen().size(); };
    ASSERT_TRUE(warten_bis(60, [&] { return fragen() > 0; })) << p->aus();
    std::vector<std::string> sichtbar;
    ASSERT_TRUE(warten_bis(30, [&] { return (sichtbar = einstellungsfenster(true)).size() == 1; }));
    schliessen(sichtbar[0]);
    ASSERT_TRUE(warten_bis(20, [&] { return einstellungsfenster(true).empty(); }));
    schlafen(2.0);  // a refresh under way when the window closed ends
    const auto verborgen = fragen();
    schlafen(12.0);  // past the 10 s for which the program keeps the service status
    EXPECT_EQ(fragen(), verborgen) << "a closed window asks nothing";
    e.klicken(eintraege[0].first);
    // Shown again, the window's process starts anew and its page, loaded afresh, asks at once.
    ASSERT_TRUE(warten_bis(30, [&] { return einstellungsfenster(true).size() == 1; })) << p->aus();
    EXPECT_TRUE(warten_bis(10, [&] { return fragen() > verborgen; })) << "shown again, the page asks";
    EXPECT_EQ(p->beenden(), 0) << p->aus();
}

TEST_F(Oberflaeche, ImTerminalOeffnetErstDasMenueDasFenster) {
    Hintergrundlauf waechter({LEISTENWAECHTER});
    ASSERT_TRUE(waechter.warte_auf("bereit", 30)) << waechter.aus();
    mit_zugang();
    // script gives the program a terminal as standard output.
    Hintergrundlauf p({"script", "-qfec", SPRECHWERK_BIN, "/dev/null"});
    ASSERT_TRUE(p.warte_auf("Bereit.", 60)) << p.aus();
    const Eintrag e = angemeldet(waechter);
    const auto eintraege = e.eintraege();
    ASSERT_EQ(eintraege.size(), 5u);
    schlafen(1.5);  // well past the moment a window would open by itself without a terminal
    EXPECT_TRUE(einstellungsfenster(false).empty()) << p.aus();
    EXPECT_GT(port_aus(p.aus()), 0) << p.aus();
    e.klicken(eintraege[0].first);
    EXPECT_TRUE(warten_bis(30, [&] { return einstellungsfenster(true).size() == 1; })) << p.aus();
    e.klicken(eintraege[4].first);
    EXPECT_EQ(p.warten(20), 0) << p.aus();
    EXPECT_EQ(p.aus().find("Fenster geöffnet."), std::string::npos) << p.aus();
    EXPECT_FALSE(fs::exists(MARKE()));
}

// The tray counts the waiting recordings while there are any, and "Letzten Text einfügen" pastes
// the newest history text into the field that has the focus.
TEST_F(Oberflaeche, StatussymbolZaehltWartendeUndFuegtDenLetztenTextEin) {
    Hintergrundlauf waechter({LEISTENWAECHTER});
    ASSERT_TRUE(waechter.warte_auf("bereit", 30)) << waechter.aus();
    mit_zugang();
    fs::create_directories(UNERLEDIGT());
    const fs::path wartend = UNERLEDIGT() / "sprechwerk-1765870000001.m4a";
    test::datei_schreiben(wartend, "x");
    verlauf_notieren("Aus dem Menü noch einmal.", Ablage::eingefuegt);
    Hintergrundlauf feld({TEXTFENSTER, "feld"});
    ASSERT_TRUE(feld.warte_auf("bereit", 30)) << feld.aus();
    // In a terminal no window opens by itself and takes the focus from the field.
    Hintergrundlauf p({"script", "-qfec", SPRECHWERK_BIN, "/dev/null"});
    ASSERT_TRUE(p.warte_auf("Bereit.", 60)) << p.aus();
    const Eintrag e = angemeldet(waechter);
    ASSERT_FALSE(e.sender.empty()) << waechter.aus() << p.aus();
    auto eintraege = e.eintraege();
    ASSERT_EQ(eintraege.size(), 5u);
    EXPECT_NE(eintraege[2].second.find("'label': <'1 Aufnahme wartet'>"), std::string::npos) << eintraege[2].second;
    EXPECT_EQ(eintraege[2].second.find("'visible': <false>"), std::string::npos) << eintraege[2].second;

    e.klicken(eintraege[1].first);
    EXPECT_TRUE(feld.warte_auf("text:Aus dem Menü noch einmal.", 20)) << feld.aus() << p.aus();

    fs::remove(wartend);
    EXPECT_TRUE(warten_bis(10, [&] {
        eintraege = e.eintraege();
        return eintraege.size() == 5u && eintraege[2].second.find("'visible': <false>") != std::string::npos;
    })) << "none waits any more: the entry goes";
    e.klicken(eintraege[4].first);
    EXPECT_EQ(p.warten(20), 0) << p.aus();
}

// The program copied with its module alone, without the other files that lie beside it: no icon
// file, no window module.
TEST_F(Oberflaeche, OhneDateienNebenDemProgrammZeichenStattSymbolUndFensterfehlerAlsZeile) {
    Hintergrundlauf waechter({LEISTENWAECHTER});
    ASSERT_TRUE(waechter.warte_auf("bereit", 30)) << waechter.aus();
    mit_zugang();
    const fs::path ohne = heim.pfad() / "ohne-daten" / "sprechwerk";
    fs::create_directories(ohne.parent_path());
    fs::copy_file(SPRECHWERK_BIN, ohne);
    fs::copy_file(fs::path(SPRECHWERK_BIN).parent_path() / PROGRAMM_MODUL, ohne.parent_path() / PROGRAMM_MODUL);
    Hintergrundlauf p({ohne.string()});
    ASSERT_TRUE(p.warte_auf("Bereit.", 60)) << p.aus();
    const std::string eigenschaften = angemeldet(waechter).eigenschaften();
    EXPECT_NE(eigenschaften.find("'XAyatanaLabel': <'◉'>"), std::string::npos) << eigenschaften;
    EXPECT_EQ(eigenschaften.find("'IconName': <'wellenform'>"), std::string::npos) << eigenschaften;
    ASSERT_TRUE(p.warte_auf("Fenster ließ sich nicht öffnen: std::runtime_error(\"Fenstermodul ", 30)) << p.aus();
    EXPECT_EQ(p.aus().find("Fenster geöffnet."), std::string::npos) << p.aus();
    // Without the window the settings open in the browser, and the line says so and why.
    const std::string ohne_fenster =
        "Einstellungen im Browser geöffnet (kein Fenster: Fenstermodul " + (ohne.parent_path() / FENSTER_MODUL).string() + " fehlt).\n";
    const auto o = test::sprechwerk({"--oberflaeche"}, 30);
    EXPECT_EQ(o.aus, ohne_fenster);
    EXPECT_EQ(test::geoeffnete_seite(geoeffnet).ziel + "\n", test::datei_lesen(MARKE()));
    fs::remove(geoeffnet);
    const auto zweiter = test::ausfuehren({ohne.string()}, 30);
    EXPECT_EQ(zweiter.aus, "Orvane läuft bereits — " + ohne_fenster);
    EXPECT_EQ(test::geoeffnete_seite(geoeffnet).ziel + "\n", test::datei_lesen(MARKE()));
    EXPECT_TRUE(einstellungsfenster(false).empty());
    EXPECT_EQ(p.beenden(), 0) << p.aus();
}

TEST_F(Oberflaeche, FehlschlagDerOberflaecheLaesstDasDiktatLaufen) {
    mit_zugang();
    fs::create_directories(MARKE());  // the marker cannot be written
    auto p = programm();
    const std::string aus = p->aus();
    const size_t fehler = aus.find("Fenster nicht verfügbar (Markendatei ");
    EXPECT_NE(fehler, std::string::npos) << aus;
    EXPECT_NE(aus.find("), Orvane läuft trotzdem.\n"), std::string::npos) << aus;
    EXPECT_LT(fehler, aus.find("Bereit. Control halten, sprechen, loslassen.")) << aus;
    EXPECT_EQ(aus.find("Oberfläche läuft auf"), std::string::npos) << aus;
    EXPECT_EQ(p->beenden(), 0) << p->aus();
    EXPECT_TRUE(fs::is_directory(MARKE())) << "what is not the own marker stays";
}

// The page's save reaches the same process state as the key listener: toggle mode holds at once.
TEST_F(Oberflaeche, SpeichernUeberDieSeiteSchaltetDenModusSofort) {
    mit_zugang();
    auto p = programm("Fenster geöffnet.");
    // The page in the window has loaded once it asks the service for its status: until then the
    // main loop is busy building the window, and both presses would reach it together.
    ASSERT_TRUE(warten_bis(60, [&] { return !dienst.anfragen().empty(); })) << p->aus();
    const std::string adresse = getrimmt(test::datei_lesen(MARKE()));
    const size_t frage = adresse.find("/?t=");
    const std::string satz = R"({"server": ")" + dienst.adresse() +
                             R"(", "server_token": "geheim", "taste": "ctrl", "toene": false, "modus": "umschalten", )"
                             R"("stille_kuerzen": false})";
    ASSERT_EQ(anfrage(adresse.substr(0, frage), "POST", "/api/einstellungen" + adresse.substr(frage + 1), satz).status, 200);
    // Two short presses a second and a half apart: a recording in toggle mode, nothing when held.
    // The second comes once the first has started the recording: a main loop still busy with the
    // window would otherwise take both at once, and the recording would be too short to be sent.
    auto aufnahme_da = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(AUFNAHMEN(), ec))
            if (e.path().filename().string().starts_with("sprechwerk-")) return true;
        return false;
    };
    test::ausfuehren({"xdotool", "key", "ctrl"}, 20);
    EXPECT_TRUE(warten_bis(30, aufnahme_da)) << p->aus();
    EXPECT_TRUE(test::warten_bis(20, test::aufnahme_im_tonserver)) << p->aus();
    // Sound for twice the shortest recording that is sent.
    schlafen(2 * MIN_SEKUNDEN);
    test::ausfuehren({"xdotool", "key", "ctrl"}, 20);
    // The page asks the service for its status meanwhile: count the dictations only.
    auto diktate = [&] {
        const auto a = dienst.anfragen();
        return std::count_if(a.begin(), a.end(), [](const auto& x) { return x.zeile.rfind("POST /v1/sprechwerk ", 0) == 0; });
    };
    EXPECT_TRUE(warten_bis(30, [&] { return diktate() == 1; })) << p->aus();
}

// A trigger key saved on the page applies to the running listener at once; a name no listener
// knows is refused and leaves the stored key as it was.
TEST_F(Oberflaeche, SpeichernUeberDieSeiteSchaltetDieTasteSofort) {
    mit_zugang();
    auto p = programm("Fenster geöffnet.");
    ASSERT_TRUE(warten_bis(60, [&] { return !dienst.anfragen().empty(); })) << p->aus();
    const std::string adresse = getrimmt(test::datei_lesen(MARKE()));
    const size_t frage = adresse.find("/?t=");
    const std::string basis = adresse.substr(0, frage), ziel = "/api/einstellungen" + adresse.substr(frage + 1);
    const Antwort falsch = anfrage(basis, "POST", ziel, R"({"taste": "Hyper_Q"})");
    EXPECT_EQ(falsch.status, 400);
    EXPECT_EQ(json_lesen(falsch.koerper)["fehler"].get<std::string>().rfind("Die Taste „Hyper_Q\" kann nicht auslösen.", 0), 0u)
        << falsch.koerper;
    EXPECT_EQ(konfig_text(konfig(), "taste"), "ctrl");
    // The test desktop's microphone hears only silence: trimming would send nothing.
    const std::string satz = R"({"server": ")" + dienst.adresse() +
                             R"(", "server_token": "geheim", "taste": "F8", "toene": false, "stille_kuerzen": false})";
    ASSERT_EQ(anfrage(basis, "POST", ziel, satz).status, 200);
    auto aufnahme_da = [&] {
        std::error_code ec;
        for (fs::directory_iterator it(AUFNAHMEN(), ec), ende; !ec && it != ende; it.increment(ec))
            if (it->path().filename().string().starts_with("sprechwerk-")) return true;
        return false;
    };
    // Control, the key of the start, no longer starts anything.
    test::ausfuehren({"xdotool", "keydown", "ctrl"}, 20);
    schlafen(1.0);
    EXPECT_FALSE(aufnahme_da()) << p->aus();
    test::ausfuehren({"xdotool", "keyup", "ctrl"}, 20);
    test::ausfuehren({"xdotool", "keydown", "F8"}, 20);
    EXPECT_TRUE(warten_bis(30, aufnahme_da)) << p->aus();
    EXPECT_TRUE(test::warten_bis(20, test::aufnahme_im_tonserver)) << p->aus();
    schlafen(2 * MIN_SEKUNDEN);
    test::ausfuehren({"xdotool", "keyup", "F8"}, 20);
    auto diktate = [&] {
        const auto a = dienst.anfragen();
        return std::count_if(a.begin(), a.end(), [](const auto& x) { return x.zeile.rfind("POST /v1/sprechwerk ", 0) == 0; });
    };
    EXPECT_TRUE(warten_bis(30, [&] { return diktate() == 1; })) << p->aus();
}

// The installed program (from --app) finds its tray icon and its window module in its own folder.
TEST_F(Oberflaeche, InstalliertesProgrammZeigtSymbolUndFenster) {
    Hintergrundlauf waechter({LEISTENWAECHTER});
    ASSERT_TRUE(waechter.warte_auf("bereit", 30)) << waechter.aus();
    mit_zugang();
    const auto bau = test::sprechwerk({"--app"}, 120);
    ASSERT_EQ(bau.status, 0) << bau.aus << bau.fehler;
    Hintergrundlauf p({(APP() / "sprechwerk").string()});
    // The installed program writes into its log.
    EXPECT_TRUE(warten_bis(60, [] { return test::datei_lesen(protokoll_pfad()).find("Fenster geöffnet.") != std::string::npos; }))
        << test::datei_lesen(protokoll_pfad());
    const std::string eigenschaften = angemeldet(waechter).eigenschaften();
    EXPECT_NE(eigenschaften.find("'IconName': <'wellenform'>"), std::string::npos) << eigenschaften;
    EXPECT_NE(eigenschaften.find("'IconThemePath': <'" + APP().string() + "'>"), std::string::npos) << eigenschaften;
    std::vector<std::string> fenster;
    ASSERT_TRUE(warten_bis(30, [&] { return (fenster = einstellungsfenster(true)).size() == 1; }));
    const fs::path bild = heim.pfad() / "fenster.png";
    EXPECT_TRUE(warten_bis(30, [&] { return farben(fenster[0], bild) > 20; }));
    EXPECT_EQ(p.beenden(), 0);
}

// Without a host for status items on the bus, the item docks into an XEmbed tray: one that is
// there at the start, or one that comes up while the program runs.
TEST_F(Oberflaeche, OhneWirtAufDemBusDocktDasSymbolImInfobereich) {
    mit_zugang();
    for (const bool vorher : {true, false}) {
        SCOPED_TRACE(vorher ? "tray there before the start" : "tray started after the start");
        std::unique_ptr<Hintergrundlauf> bereich;
        auto bereich_starten = [&] {
            bereich = std::make_unique<Hintergrundlauf>(std::vector<std::string>{INFOBEREICH});
            return bereich->warte_auf("bereit", 30);
        };
        if (vorher) {
            ASSERT_TRUE(bereich_starten()) << bereich->aus();
        }
        auto p = programm();
        if (!vorher) {
            schlafen(1.0);  // well past the moment the item looks for a host
            ASSERT_TRUE(bereich_starten()) << bereich->aus();
        }
        EXPECT_TRUE(bereich->warte_auf("andocken 0x", 30)) << bereich->aus() << p->aus();
        EXPECT_EQ(p->beenden(), 0) << p->aus();
    }
}

// SIGTERM (log-out), SIGINT (Control+C) and SIGHUP (the terminal closed) end it as "Beenden" does:
// the marker and the remote-command socket go with it.
TEST_F(Oberflaeche, SigtermEndetSauberUndNimmtMarkeUndSocketMit) {
    mit_zugang();
    const char* laufzeit = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(laufzeit, nullptr);
    const fs::path socket = fs::path(laufzeit) / "orvane.sock";
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        auto p = programm();
        ASSERT_TRUE(fs::exists(MARKE()));
        ASSERT_TRUE(fs::exists(socket)) << p->aus();
        EXPECT_EQ(p->beenden(signal), 0) << p->aus();
        EXPECT_FALSE(fs::exists(MARKE()));
        EXPECT_FALSE(fs::exists(socket)) << p->aus();
    }
    // Started under nohup, a hang-up leaves it running.
    const fs::path pid_datei = heim.pfad() / "pid";
    Hintergrundlauf p({"sh", "-c", "echo $$ > '" + pid_datei.string() + "' && exec nohup '" + SPRECHWERK_BIN + "'"});
    ASSERT_TRUE(p.warte_auf("Bereit.", 60)) << p.aus();
    ::kill(static_cast<pid_t>(std::stoi(test::datei_lesen(pid_datei))), SIGHUP);
    EXPECT_EQ(p.warten(1.0), -1) << p.aus();
    EXPECT_TRUE(fs::exists(MARKE()));
    EXPECT_EQ(p.beenden(), 0) << p.aus();
}

// The browser's forwarding file to the page (as a later start writes it when no window comes) goes
// when the instance ends: its token is dead then. One that forwards to another address stays.
TEST_F(Oberflaeche, WeiterleitungZurSeiteGehtMitDemProgramm) {
    mit_zugang();
    for (const bool eigene : {true, false}) {
        SCOPED_TRACE(eigene ? "eigene Adresse" : "fremde Adresse");
        auto p = programm();
        const std::string adresse = eigene ? getrimmt(test::datei_lesen(MARKE())) : "http://127.0.0.1:9/?t=fremd";
        fs::remove(geoeffnet);
        seite_oeffnen(adresse);
        const auto seite = test::geoeffnete_seite(geoeffnet);
        ASSERT_EQ(seite.ziel, adresse) << seite.argumente;
        const fs::path datei = seite.argumente.substr(7, seite.argumente.size() - 8);
        EXPECT_EQ(p->beenden(SIGTERM), 0) << p->aus();
        EXPECT_EQ(fs::exists(datei), !eigene) << datei;
        fs::remove(datei);
    }
}

// The web engine's files below the user's data and cache folders ("sprechwerk" in each), with their
// permission bits; links are left out.
std::vector<std::pair<fs::path, unsigned>> webdaten(const fs::path& heim) {
    std::vector<std::pair<fs::path, unsigned>> gefunden;
    for (const fs::path& ordner : {heim / ".local" / "share" / "sprechwerk", heim / ".cache" / "sprechwerk"}) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(ordner, ec), ende; !ec && it != ende; it.increment(ec)) {
            struct stat st{};
            if (::lstat(it->path().c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
                gefunden.emplace_back(it->path(), st.st_mode & 07777);
        }
    }
    return gefunden;
}

// The window's web data are the user's alone: what the engine makes now, and what it made open to
// others under an earlier version.
TEST_F(Oberflaeche, WebdatenDesFenstersGehoerenDemNutzer) {
    const fs::path daten = heim.pfad() / ".local" / "share" / "sprechwerk";
    const fs::path alt = daten / "storage" / "alt.sqlite";
    fs::create_directories(alt.parent_path());
    fs::create_directories(heim.pfad() / ".cache" / "sprechwerk");
    test::datei_schreiben(alt, "alt");
    for (const fs::path& o : {daten, alt.parent_path(), heim.pfad() / ".cache" / "sprechwerk"})
        fs::permissions(o, fs::perms(0755), fs::perm_options::replace);
    fs::permissions(alt, fs::perms(0644), fs::perm_options::replace);
    mit_zugang();
    auto p = programm("Fenster geöffnet.");
    std::vector<std::string> fenster;
    ASSERT_TRUE(warten_bis(30, [&] { return (fenster = einstellungsfenster(true)).size() == 1; })) << p->aus();
    const fs::path bild = heim.pfad() / "fenster.png";
    EXPECT_TRUE(warten_bis(30, [&] { return farben(fenster[0], bild) > 20; }));
    // The engine has written files of its own by the time the page stands.
    auto eigene_dateien = [&] {
        std::size_t n = 0;
        for (const auto& [pfad, modus] : webdaten(heim.pfad()))
            if (fs::is_regular_file(fs::symlink_status(pfad)) && pfad != alt) ++n;
        return n;
    };
    EXPECT_TRUE(warten_bis(30, [&] { return eigene_dateien() > 0; }));
    for (const auto& [pfad, modus] : webdaten(heim.pfad()))
        EXPECT_EQ(modus, fs::is_directory(fs::symlink_status(pfad)) ? 0700u : 0600u) << pfad;
    for (const fs::path& o : {daten, heim.pfad() / ".cache" / "sprechwerk"})
        EXPECT_EQ(fs::status(o).permissions(), fs::perms::owner_all) << o;
}

// A second start brings the running instance's window to the front: the same window, no second one,
// no browser. Closed, the window's process and its web helpers end; --oberflaeche then brings a
// window again.
TEST_F(Oberflaeche, ZweiterStartHoltDasFensterDerLaufenden) {
    mit_zugang();
    auto p = programm("Fenster geöffnet.");
    const std::string marke = test::datei_lesen(MARKE());
    std::vector<std::string> fenster;
    ASSERT_TRUE(warten_bis(30, [&] { return (fenster = einstellungsfenster(true)).size() == 1; })) << p->aus();
    test::ausfuehren({"xdotool", "windowminimize", "--sync", fenster[0]}, 20);
    ASSERT_TRUE(warten_bis(10, [&] { return einstellungsfenster(true).empty(); }));

    const auto l = test::sprechwerk({}, 30);
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.aus, "Orvane läuft bereits — Fenster geholt.\n");
    EXPECT_TRUE(warten_bis(10, [&] { return einstellungsfenster(true) == fenster; })) << "the same window, in front";
    EXPECT_EQ(einstellungsfenster(false), fenster) << "one window, not two";
    EXPECT_FALSE(fs::exists(geoeffnet)) << "no browser";
    EXPECT_EQ(test::datei_lesen(MARKE()), marke) << "the running instance keeps its marker";

    // The window lives in processes below the program: its own and the web engine's helpers.
    const auto helfer = nachkommen(p->pid());
    std::vector<int> fensterprozesse;
    for (const auto& k : helfer) fensterprozesse.push_back(k.first);
    ASSERT_TRUE(std::any_of(helfer.begin(), helfer.end(), [](const auto& k) { return k.second.starts_with("WebKit"); }))
        << helfer.size() << " processes below the program";
    schliessen(fenster[0]);
    EXPECT_TRUE(warten_bis(20, [&] {
        return std::none_of(fensterprozesse.begin(), fensterprozesse.end(), lebt);
    })) << "closed, no process of the window is left";
    EXPECT_TRUE(einstellungsfenster(false).empty());

    const auto o = test::sprechwerk({"--oberflaeche"}, 30);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.aus, "Fenster geholt.\n");
    EXPECT_TRUE(warten_bis(30, [&] { return einstellungsfenster(true).size() == 1; }));
    EXPECT_FALSE(fs::exists(geoeffnet)) << "no browser";
    EXPECT_EQ(p->beenden(), 0) << p->aus();
}

TEST_F(Oberflaeche, ErsterStartOhneZugangZeigtDieEinstellungenUndDiktiertNachDemSpeichern) {
    auto p = programm("Fenster geöffnet.");
    const int port = port_aus(p->aus());
    ASSERT_GT(port, 0) << p->aus();
    EXPECT_TRUE(warten_bis(30, [&] { return einstellungsfenster(true).size() == 1; }));
    EXPECT_EQ(p->aus().find("Bereit."), std::string::npos) << "no keyboard listener without access";
    EXPECT_EQ(p->aus().find("noch nicht eingerichtet"), std::string::npos) << p->aus();

    const std::string adresse = getrimmt(test::datei_lesen(MARKE()));
    const std::string ziel = adresse.substr(adresse.find("/?t="));
    const std::string basis = adresse.substr(0, adresse.find("/?t="));
    const std::string zugang =
        R"({"server": ")" + dienst.adresse() + R"(", "server_token": "geheim", "taste": "ctrl", "toene": false})";
    ASSERT_EQ(anfrage(basis, "POST", "/api/einstellungen" + ziel.substr(1), zugang).status, 200);
    ASSERT_TRUE(p->warte_auf("Bereit. Control halten, sprechen, loslassen.", 30)) << p->aus();
    EXPECT_EQ(port_aus(p->aus()), port);
    EXPECT_EQ(p->aus().find("Oberfläche läuft auf", p->aus().find("Oberfläche läuft auf") + 1), std::string::npos)
        << "one control surface for the whole run: " << p->aus();
    EXPECT_EQ(getrimmt(test::datei_lesen(MARKE())), adresse);
    // A window being looked at by xdotool may be between two of its answers: ask again for a while.
    EXPECT_TRUE(warten_bis(10, [] { return einstellungsfenster(false).size() == 1; }))
        << einstellungsfenster(false).size() << " windows";

    const auto zweiter = test::sprechwerk({}, 30);
    EXPECT_EQ(zweiter.aus, "Orvane läuft bereits — Fenster geholt.\n");
    EXPECT_EQ(p->beenden(), 0) << p->aus();
    EXPECT_FALSE(fs::exists(MARKE()));
}

// A local OpenAI-compatible server needs no key: its address alone ends the first-run wait.
TEST_F(Oberflaeche, ErsterStartMitOpenaiServerOhneSchluessel) {
    auto p = programm("Fenster geöffnet.");
    const std::string adresse = getrimmt(test::datei_lesen(MARKE()));
    const size_t frage = adresse.find("/?t=");
    const std::string satz = R"({"server": ")" + dienst.adresse() +
                             R"(", "server_token": "", "schnittstelle": "openai", "taste": "ctrl", "toene": false})";
    ASSERT_EQ(anfrage(adresse.substr(0, frage), "POST", "/api/einstellungen" + adresse.substr(frage + 1), satz).status, 200);
    EXPECT_TRUE(p->warte_auf("Bereit. Control halten, sprechen, loslassen.", 30)) << p->aus();
}

TEST_F(Oberflaeche, ErsterStartEndetAufSigtermOhneMarke) {
    auto p = programm("Fenster geöffnet.");
    ASSERT_TRUE(fs::exists(MARKE()));
    EXPECT_EQ(p->beenden(), 0) << p->aus();
    EXPECT_FALSE(fs::exists(MARKE()));
    EXPECT_EQ(p->aus().find("Bereit."), std::string::npos) << p->aus();
}

}  // namespace
}  // namespace orvane
