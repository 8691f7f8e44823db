// The control server over real sockets: access checks, every route, the safe-form refusals and
// failures inside a route.
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "fenster/steuerung.hpp"
#include "ledger/gespart.hpp"
#include "ledger/probediktat.hpp"
#include "ledger/verbrauch.hpp"
#include "ledger/verlauf.hpp"
#include "plattform/anschluss.hpp"
#include "plattform/eigentasten.hpp"
#include "plattform/tastatur.hpp"
#include "plattform/tastennamen.hpp"
#include "service/leitung.hpp"
#include "service/openai.hpp"
#include "system/app.hpp"
#include "system/autostart.hpp"
#include "tests/hilfe/rechteprobe.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <future>
#include <thread>
#include <string>
#include <tuple>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// One exchange as the bytes went: the status (0 when the server closed without answering), the
// header block and the body.
struct Roh {
    int status = 0;
    std::string kopf;
    std::string koerper;
    std::string kopf_wert(const std::string& name) const {
        const std::string suche = "\r\n" + name + ": ";
        const auto p = kopf.find(suche);
        if (p == std::string::npos) return "";
        const auto anfang = p + suche.size();
        return kopf.substr(anfang, kopf.find("\r\n", anfang) - anfang);
    }
};

// Sends `bytes` as they are and reads until the server closes. A server that keeps silent for
// 10 s counts as no answer.
Roh austausch(int port, const std::string& bytes) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval grenze{10, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &grenze, sizeof grenze);
    sockaddr_in ort{};
    ort.sin_family = AF_INET;
    ort.sin_port = htons(static_cast<uint16_t>(port));
    ort.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Roh r;
    if (::connect(s, reinterpret_cast<sockaddr*>(&ort), sizeof ort) != 0) {
        ::close(s);
        return r;
    }
    std::size_t weg = 0;
    while (weg < bytes.size()) {
        const ssize_t n = ::send(s, bytes.data() + weg, bytes.size() - weg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        weg += static_cast<std::size_t>(n);
    }
    std::string alles;
    char puffer[65536];
    for (;;) {
        // A child's end (SIGCHLD) interrupts a receive with a time limit even under SA_RESTART.
        const ssize_t n = ::recv(s, puffer, sizeof puffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        alles.append(puffer, static_cast<std::size_t>(n));
    }
    ::close(s);
    const auto trenner = alles.find("\r\n\r\n");
    if (alles.rfind("HTTP/", 0) != 0 || trenner == std::string::npos) return r;
    r.status = std::stoi(alles.substr(alles.find(' ') + 1, 3));
    r.kopf = alles.substr(0, trenner + 2);
    r.koerper = alles.substr(trenner + 4);
    return r;
}

class Steuerserver : public testing::Test {
protected:
    test::TempHeim heim;
    std::unique_ptr<Steuerdienst> server = steuerserver_starten();
    int port = server->port();

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    std::string mit_token(const std::string& pfad) const { return pfad + "?t=" + TOKEN(); }

    Roh get(const std::string& ziel, const std::string& extra = "") const {
        return austausch(port, "GET " + ziel + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra + "\r\n");
    }
    Roh post(const std::string& ziel, const std::string& koerper, const std::string& extra = "") const {
        return austausch(port, "POST " + ziel + " HTTP/1.1\r\nHost: " + host() + "\r\nContent-Type: application/json\r\n" +
                                   "Content-Length: " + std::to_string(koerper.size()) + "\r\n" + extra + "\r\n" +
                                   koerper);
    }
};

TEST_F(Steuerserver, GesundAntwortetOhneToken) {
    const Roh r = get("/gesund");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.koerper, R"({"programm": "sprechwerk", "daten": ")" + daten_kennung() + R"("})");
    EXPECT_EQ(r.kopf_wert("Content-Type"), "application/json");
    EXPECT_EQ(r.kopf.rfind("HTTP/1.0 200", 0), 0u) << r.kopf;
}

TEST_F(Steuerserver, TokenWirdNachDemErstenWertVonTGeprueft) {
    const std::string t = TOKEN();
    std::string falsch = t;
    falsch[0] = falsch[0] == 'A' ? 'B' : 'A';
    const struct {
        std::string abfrage;
        int status;
    } faelle[] = {
        {"", 403},
        {"?t=", 403},
        {"?t", 403},
        {"?t=" + falsch, 403},
        {"?t=" + t.substr(0, 21), 403},
        {"?t=" + t + "x", 403},
        {"?t=" + falsch + "&t=" + t, 403},
        {"?t=" + t + "&t=" + falsch, 200},
        {"?t&t=" + t, 200},
        {"?x=1&t=" + t, 200},
        {"?t=" + t, 200},
    };
    for (const auto& f : faelle) EXPECT_EQ(get("/api/system" + f.abfrage).status, f.status) << f.abfrage;
}

TEST(Token, ZweiundzwanzigZeichenAusDemUrlAlphabetUndJedesMalNeu) {
    const std::string a = token_neu(), b = token_neu();
    EXPECT_NE(a, b);
    for (const auto& t : {a, b, TOKEN()}) {
        EXPECT_EQ(t.size(), 22u);
        EXPECT_TRUE(std::all_of(t.begin(), t.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; })) << t;
    }
}

TEST_F(Steuerserver, UnbekannterPfadMitToken404OhneToken403) {
    EXPECT_EQ(get(mit_token("/nirgends")).status, 404);
    EXPECT_EQ(get("/nirgends").status, 403);
    const Roh seite = get("/?t=alt");
    EXPECT_EQ(seite.status, 403);
    EXPECT_EQ(seite.kopf_wert("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(seite.koerper.find("Zugang verweigert"), std::string::npos);
    EXPECT_EQ(post(mit_token("/api/nirgends"), "{}").status, 404);
    EXPECT_EQ(post("/api/nirgends", "{}").status, 403);
    EXPECT_EQ(austausch(port, "PUT " + mit_token("/api/stand") + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n").status, 501);
}

TEST_F(Steuerserver, PostOhneTokenLiestDenKoerperNicht) {
    // The body is announced but never sent: an answer can only come without reading it.
    const Roh r = austausch(port, "POST /api/einstellungen HTTP/1.1\r\nHost: " + host() +
                                      "\r\nContent-Length: 500000\r\n\r\n");
    EXPECT_EQ(r.status, 403);
    EXPECT_FALSE(fs::exists(KONFIG()));
}

TEST_F(Steuerserver, FremderHostFremdeHerkunftUndUebergrosseAnfragenWerdenAbgewiesen) {
    const std::string p = std::to_string(port);
    const struct {
        std::string anfrage;
        int status;
    } faelle[] = {
        {"GET /gesund HTTP/1.1\r\nHost: boese.example:" + p + "\r\n\r\n", 403},
        {"GET " + mit_token("/api/system") + " HTTP/1.1\r\nHost: boese.example:" + p + "\r\n\r\n", 403},
        {"GET " + mit_token("/api/system") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403},
        {"GET " + mit_token("/api/system") + " HTTP/1.0\r\n\r\n", 403},
        {"GET " + mit_token("/api/system") + " HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n", 200},
        {"POST " + mit_token("/api/autostart") + " HTTP/1.1\r\nHost: " + host() +
             "\r\nOrigin: http://boese.example\r\nContent-Length: 11\r\n\r\n{\"an\": true}", 403},
        {"POST " + mit_token("/api/autostart") + " HTTP/1.1\r\nHost: " + host() +
             "\r\nOrigin: null\r\nContent-Length: 11\r\n\r\n{\"an\": true}", 403},
        {"POST " + mit_token("/api/autostart") + " HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: " +
             std::to_string(2 * 1024 * 1024) + "\r\n\r\n", 413},
        {"GET " + mit_token("/api/system") + " HTTP/1.1\r\nHost: " + host() + "\r\nX-Lang: " +
             std::string(20000, 'a') + "\r\n\r\n", 431},
    };
    for (const auto& f : faelle) EXPECT_EQ(austausch(port, f.anfrage).status, f.status) << f.anfrage.substr(0, 120);
    EXPECT_FALSE(autostart_an());
    // The own origin is welcome.
    EXPECT_EQ(post(mit_token("/api/autostart"), R"({"an": true})", "Origin: http://127.0.0.1:" + p + "\r\n").status, 200);
    EXPECT_TRUE(autostart_an());
}

// A broken ledger line costs the page neither its answer nor its form: the line is named as a note
// and the readable lines still count.
TEST_F(Steuerserver, KaputteZeileDerVerbrauchslisteWirdGenanntDieSeiteBleibt) {
    test::datei_schreiben(LOG(), "2024-01-01T09:00:00\t90\t\t\t0.004500\t12\n2024-01-01T09:01:00\tneun\t\t\t0.1\t1\n");
    const Roh r = get(mit_token("/api/stand"));
    ASSERT_EQ(r.status, 200) << r.koerper;
    const Wert w = json_lesen(r.koerper);
    EXPECT_EQ(w["verbrauch"]["gesamt"]["sprechwerke"], 1);
    EXPECT_EQ(w["hinweise"], Wert::array({"Zeile 2 der Verbrauchsliste ist kaputt: „neun\" ist keine Zahl (nicht mitgezählt)"}));
    EXPECT_EQ(w["einstellungen"], konfig());
}

// The page shows the service address as it will be used where that differs from what was typed,
// why one cannot be used, and that a long prompt loses its front.
TEST_F(Steuerserver, StandNenntDieGenutzteAdresseUndEinenZuLangenPrompt) {
    std::string lang;
    for (int i = 0; i < 230; ++i) lang += "Wort ";
    const struct {
        Wert satz;
        std::vector<std::string> hinweise;
    } faelle[] = {
        {{{"schnittstelle", "openai"}, {"server", "https://api.example/v1/"}}, {}},
        {{{"schnittstelle", "openai"}, {"server", "https://api.example/v1/audio/transcriptions"}},
         {"Die Dienstadresse wird so genutzt: https://api.example/v1"}},
        {{{"schnittstelle", "openai"}, {"server", "127.0.0.1:8080/v1"}},
         {"Die Dienstadresse wird so genutzt: http://127.0.0.1:8080/v1"}},
        {{{"schnittstelle", "openai"}, {"server", "https://api.example/v1"}, {"stil", lang}},
         {"Stil und Fachwörter sind länger als 200 Wörter: der Dienst bekommt nur die letzten 200, der Anfang des "
          "Stils entfällt."}},
        {{{"schnittstelle", "orvane"}, {"server", "https://api.example"}, {"stil", lang}}, {}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.satz.dump());
        konfig_speichern(f.satz);
        const Roh r = get(mit_token("/api/stand"));
        ASSERT_EQ(r.status, 200) << r.koerper;
        EXPECT_EQ(json_lesen(r.koerper)["hinweise"], Wert(f.hinweise));
    }
    konfig_speichern(Wert{{"schnittstelle", "openai"}, {"server", "dienst.example/v1"}});
    const Wert h = json_lesen(get(mit_token("/api/stand")).koerper)["hinweise"];
    ASSERT_EQ(h.size(), 1u) << h;
    EXPECT_EQ(h[0].get<std::string>().rfind("Dienstadresse: ", 0), 0u) << h;
    EXPECT_NE(h[0].get<std::string>().find("https://"), std::string::npos) << h;
}

TEST_F(Steuerserver, StandBringtSeineTeileUndDieTageDerVerbrauchsliste) {
    char heute[16];
    const std::time_t jetzt = std::time(nullptr);
    std::tm t{};
    localtime_r(&jetzt, &t);
    std::strftime(heute, sizeof heute, "%Y-%m-%d", &t);
    test::datei_schreiben(LOG(), std::string(heute) + "T09:00:00\t90\t\t\t0.004500\t12\n" + heute +
                                     "T10:00:00\t30\t\t\t0.001500\t4\n1999-01-01T10:00:00\t600\t\t\t0.030000\t1\n");
    const Roh r = get(mit_token("/api/stand"));
    ASSERT_EQ(r.status, 200);
    const Wert w = json_lesen(r.koerper);
    std::vector<std::string> teile;
    for (const auto& [k, v] : w.items()) teile.push_back(k);
    EXPECT_EQ(teile, (std::vector<std::string>{"verbrauch", "dienst", "einstellungen", "hinweise"}));
    EXPECT_EQ(w["hinweise"], Wert::array()) << "a file with usable numbers needs no note";
    EXPECT_EQ(w["verbrauch"]["gesamt"], monatsverbrauch()["gesamt"]);
    const Wert& tage = w["verbrauch"]["tage"];
    EXPECT_EQ(std::prev(w["verbrauch"].end()).key(), "tage");
    ASSERT_EQ(tage.size(), 30u);
    EXPECT_EQ(tage.back()["tag"], heute);
    EXPECT_DOUBLE_EQ(tage.back()["minuten"].get<double>(), 2.0);
    EXPECT_DOUBLE_EQ(tage.front()["minuten"].get<double>(), 0.0);
    EXPECT_EQ(w["dienst"]["erreichbar"], false);
    EXPECT_EQ(w["einstellungen"], konfig());
}

// What trimming the silence saved stands beside the usage, from its own file.
TEST_F(Steuerserver, StandNenntDasGesparte) {
    gespart_addieren(90);
    const Roh r = get(mit_token("/api/stand"));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(json_lesen(r.koerper)["verbrauch"]["gespart"],
              (Wert{{"monat_sekunden", 90.0}, {"gesamt_sekunden", 90.0}}));
}

TEST_F(Steuerserver, SeiteKommtAlsDateiBytes) {
    const Roh r = get(mit_token("/"));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.kopf_wert("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.koerper, test::datei_lesen(ressource("oberflaeche.html")));
    EXPECT_EQ(r.kopf_wert("Content-Length"), std::to_string(r.koerper.size()));
    EXPECT_NE(r.kopf_wert("Content-Security-Policy").find("default-src 'none'"), std::string::npos) << r.kopf;
    EXPECT_NE(r.kopf_wert("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos) << r.kopf;
    EXPECT_EQ(r.kopf_wert("Cache-Control"), "no-store");
}

TEST_F(Steuerserver, SpeichernMitUmlautenZaehltBytesUndSchaltetDenModusSofort) {
    BEDIENUNG.umschalten = false;
    const Roh r = post(mit_token("/api/einstellungen"), R"({"stil": "Grüße an Jürgen", "modus": "umschalten"})");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.koerper.find(R"("stil": "Grüße an Jürgen", )"), std::string::npos) << r.koerper;
    EXPECT_EQ(r.kopf_wert("Content-Length"), std::to_string(r.koerper.size()));
    EXPECT_TRUE(BEDIENUNG.umschalten);
    Wert erwartet = STANDARD();
    erwartet["stil"] = "Grüße an Jürgen";
    erwartet["modus"] = "umschalten";
    EXPECT_EQ(json_lesen(r.koerper), erwartet);
    EXPECT_EQ(json_lesen(test::datei_lesen(KONFIG()))["stil"], "Grüße an Jürgen");
    EXPECT_EQ(konfig()["modus"], "umschalten");
}

// A trigger key no listener knows is refused with a German line, and nothing is stored; a known
// one is stored and reaches the running listener.
TEST_F(Steuerserver, UnbekannteTasteWirdAbgewiesenBekannteGiltSofort) {
    ASSERT_EQ(post(mit_token("/api/einstellungen"), R"({"taste": "ctrl", "stil": "alt"})").status, 200);
    for (const char* name : {"Hyper_Q", "cmd", "Escape", "f8", ""}) {
        const Roh r = post(mit_token("/api/einstellungen"), std::string(R"({"taste": ")") + name + R"(", "stil": "neu"})");
        EXPECT_EQ(r.status, 400) << name;
        EXPECT_EQ(json_lesen(r.koerper)["fehler"], std::string("Die Taste „") + name +
                                                       "\" kann nicht auslösen. Wähle eine Taste aus der Liste oder "
                                                       "nimm sie mit „Taste aufnehmen\" auf.")
            << name;
    }
    EXPECT_EQ(konfig()["taste"], "ctrl");
    EXPECT_EQ(konfig()["stil"], "alt") << "a refused record stores nothing";
    // A hand-edited file with an unknown name: the page is told which key counts.
    test::datei_schreiben(KONFIG(), R"({"taste": "Hyper_Q"})");
    EXPECT_EQ(json_lesen(get(mit_token("/api/stand")).koerper)["hinweise"],
              Wert::array({"Die Einstellung „taste\" nennt „Hyper_Q\", und das ist keine Taste, die auslösen kann: es gilt "
                           "Control rechts."}));
    const unsigned vorher = BEDIENUNG.taste_stand.load();
    ASSERT_EQ(post(mit_token("/api/einstellungen"), R"({"taste": "Scroll_Lock"})").status, 200);
    EXPECT_EQ(konfig()["taste"], "Scroll_Lock");
    EXPECT_NE(BEDIENUNG.taste_stand.load(), vorher);
    EXPECT_EQ(BEDIENUNG.taste(), "Scroll_Lock");
}

// The page's choice comes from the program's own table; the key catch answers what a listener saw.
TEST_F(Steuerserver, TastenlisteUndTasteAufnehmen) {
    const Wert system = json_lesen(get(mit_token("/api/system")).koerper);
    ASSERT_TRUE(system["tasten"].is_array());
    EXPECT_EQ(system["tasten"].size(), tastennamen().size());
    EXPECT_EQ(system["tasten"][0], (Wert{{"code", "ctrl_r"}, {"name", "Control rechts"}, {"einzeln", false}}));
    EXPECT_TRUE(std::any_of(system["tasten"].begin(), system["tasten"].end(), [](const Wert& t) {
        return t == Wert{{"code", "F8"}, {"name", "F8"}, {"einzeln", true}};
    }));
    EXPECT_EQ(system["sitzung"], "x11");

    // No listener runs in this process.
    nutzer_tasten().ende();
    EXPECT_EQ(json_lesen(post(mit_token("/api/taste-aufnehmen"), "{}").koerper)["fehler"],
              "Es läuft kein Tastatur-Mithörer, der eine Taste sehen könnte.");
    EXPECT_FALSE(json_lesen(get(mit_token("/api/system")).koerper)["mithoerer"]);
    // A listener, as the X11 and evdev ones report the user's keys.
    nutzer_tasten().melden({});
    EXPECT_EQ(json_lesen(post(mit_token("/api/taste-aufnehmen"), "{}").koerper), (Wert{{"wartet", true}}));
    EXPECT_EQ(json_lesen(get(mit_token("/api/taste-aufnehmen")).koerper), (Wert{{"wartet", true}}));
    Tastenstand stand;
    Ereignisart art{};
    Tastenereignis e;
    stand.druecken(74, {0, Taste::x(0xffc5)}, art, e);
    EXPECT_TRUE(e.gefangen);
    EXPECT_EQ(json_lesen(get(mit_token("/api/taste-aufnehmen")).koerper), (Wert{{"code", "F8"}, {"name", "F8"}}));
    // A key that cannot trigger is named as such.
    post(mit_token("/api/taste-aufnehmen"), "{}");
    stand.druecken(9, {0, Taste::x(KEYSYM_ESCAPE)}, art, e);
    EXPECT_NE(json_lesen(get(mit_token("/api/taste-aufnehmen")).koerper)["fehler"].get<std::string>().find(
                  "Diese Taste kann nicht auslösen"),
              std::string::npos);
    nutzer_tasten().ende();
}

// A record is laid over the stored one: what it leaves out stays, the service access above all.
TEST_F(Steuerserver, EinstellungenWerdenUeberDieGespeichertenGelegt) {
    konfig_speichern(Wert{{"server", "https://dienst.example"}, {"server_token", "geheim"}, {"stil", "Kurz."},
                          {"kontingent_stunden", 3.5}, {"fremd", 1}});
    BEDIENUNG.umschalten = false;
    const Roh r = post(mit_token("/api/einstellungen"), R"({"modus": "umschalten"})");
    ASSERT_EQ(r.status, 200) << r.koerper;
    EXPECT_TRUE(BEDIENUNG.umschalten);
    Wert erwartet = STANDARD();
    erwartet["server"] = "https://dienst.example";
    erwartet["server_token"] = "geheim";
    erwartet["stil"] = "Kurz.";
    erwartet["kontingent_stunden"] = 3.5;
    erwartet["modus"] = "umschalten";
    EXPECT_EQ(json_lesen(r.koerper), erwartet);
    EXPECT_EQ(json_lesen(test::datei_lesen(KONFIG())), erwartet);
    // An empty record and an empty body change nothing, and the limits' own ends are taken.
    const std::string vorher = test::datei_lesen(KONFIG());
    EXPECT_EQ(post(mit_token("/api/einstellungen"), "{}").status, 200);
    EXPECT_EQ(post(mit_token("/api/einstellungen"), "").status, 200);
    EXPECT_EQ(test::datei_lesen(KONFIG()), vorher);
    std::string stil;
    for (int i = 0; i < 1000; ++i) stil += "ä";
    const Wert grenzen = {{"kontingent_stunden", 744},       {"payg_limit_eur", 0},          {"payg_cent_min", 12.0},
                          {"empfindlichkeit", -60},          {"stil", stil},                 {"taste", "shift"},
                          {"fachwoerter", Wert::array({std::string(64, 'w')})}};
    const Roh g = post(mit_token("/api/einstellungen"), json_zeile(grenzen));
    ASSERT_EQ(g.status, 200) << g.koerper;
    const Wert k = konfig();
    EXPECT_EQ(k["kontingent_stunden"], 744.0);
    EXPECT_EQ(k["payg_cent_min"], 12);
    EXPECT_EQ(k["stil"], stil);
    EXPECT_EQ(k["server_token"], "geheim");
}

// A save with base values merges what it changed; a key somebody else changed meanwhile (by hand,
// by the program's re-measure, from another page) answers 409 with the stored record, and nothing
// is written. What the sender did not change is never touched.
TEST_F(Steuerserver, AenderungenMitGeladenemStandWerdenGeprueftUndZusammengefuehrt) {
    // Under the OpenAI-compatible interface a save mirrors nothing to a service.
    const Wert anfang{{"schnittstelle", "openai"}, {"server", "https://dienst.example"}, {"server_token", "geheim"},
                      {"taste", "fn"}, {"empfindlichkeit", 0.0}, {"modus", "halten"}};
    const struct {
        std::string wer;
        Wert anderswo;       // stored meanwhile
        std::string koerper;  // what the page sends
        std::vector<std::string> konflikte;
        Wert erwartet;  // stored afterwards: keys that differ from the start
    } faelle[] = {
        {"another key", {{"empfindlichkeit", 7.5}},
         R"({"aenderungen": {"taste": "ctrl"}, "geladen": {"taste": "fn"}})", {},
         {{"empfindlichkeit", 7.5}, {"taste", "ctrl"}}},
        {"the same key", {{"empfindlichkeit", 7.5}},
         R"({"aenderungen": {"empfindlichkeit": 3}, "geladen": {"empfindlichkeit": 0}})", {"empfindlichkeit"},
         {{"empfindlichkeit", 7.5}}},
        {"the same key to the same value", {{"taste", "alt"}},
         R"({"aenderungen": {"taste": "alt"}, "geladen": {"taste": "fn"}})", {}, {{"taste", "alt"}}},
        {"an empty form on a stale page", {{"server", ""}},
         R"({"aenderungen": {}, "geladen": {"server": "x"}})", {}, {{"server", ""}}},
        {"two keys, one stale", {{"modus", "umschalten"}},
         R"({"aenderungen": {"taste": "ctrl", "modus": "halten"}, "geladen": {"taste": "fn", "modus": "halten"}})",
         {"modus"}, {{"modus", "umschalten"}}},
        {"a changed key without its loaded value", {{"taste", "alt"}},
         R"({"aenderungen": {"taste": "shift"}})", {}, {{"taste", "shift"}}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.wer);
        konfig_speichern(anfang);
        for (const auto& [name, wert] : f.anderswo.items()) konfig_aendern(name, wert);
        const std::string vorher = test::datei_lesen(KONFIG());
        const Roh r = post(mit_token("/api/einstellungen"), f.koerper);
        Wert erwartet = STANDARD();
        for (const auto& [name, wert] : anfang.items()) erwartet[name] = wert;
        for (const auto& [name, wert] : f.erwartet.items()) erwartet[name] = wert;
        EXPECT_EQ(konfig(), erwartet);
        const Wert antwort = json_lesen(r.koerper);
        if (f.konflikte.empty()) {
            EXPECT_EQ(r.status, 200) << r.koerper;
            EXPECT_EQ(antwort, erwartet);
            continue;
        }
        EXPECT_EQ(r.status, 409) << r.koerper;
        EXPECT_EQ(test::datei_lesen(KONFIG()), vorher);
        EXPECT_EQ(antwort["konflikte"], Wert(f.konflikte));
        EXPECT_EQ(antwort["einstellungen"], erwartet);
        EXPECT_EQ(antwort["fehler"], "Inzwischen anderswo geändert: „" + f.konflikte[0] + "\".");
    }
}

// A refused record names the key as "feld" too, for the page to mark that field.
TEST_F(Steuerserver, AbgewieseneEinstellungNenntIhrFeld) {
    const struct {
        std::string koerper;
        std::string feld;
        std::string grund;
    } faelle[] = {
        {R"({"modus": "halten", "kontingent_stunden": 1000})", "kontingent_stunden",
         "„kontingent_stunden\" muss zwischen 0 und 744 liegen."},
        {R"({"aenderungen": {"payg_limit_eur": -1}, "geladen": {"payg_limit_eur": 10}})", "payg_limit_eur",
         "„payg_limit_eur\" muss zwischen 0 und 10000 liegen."},
        {R"({"aenderungen": {"taste": "ctrl"}, "geladen": {"tste": "fn"}})", "tste",
         "Unbekannte Einstellung „tste\" in „geladen\"."},
        {R"({"aenderungen": {"taste": "ctrl"}, "geladen": []})", "", "„geladen\" muss ein JSON-Objekt sein."},
        {R"({"aenderungen": {"taste": "ctrl"}, "modus": "halten"})", "",
         "Neben „aenderungen\" und „geladen\" ist „modus\" nicht vorgesehen."},
        // A language's name is no code the service takes; nor is one in capitals or with a region.
        {R"({"aenderungen": {"sprache": "Deutsch"}, "geladen": {"sprache": "de"}})", "sprache",
         "„sprache\" braucht ein Sprachkürzel aus zwei oder drei Kleinbuchstaben (z. B. de, en, fr) oder leer für "
         "automatisch erkennen: „Deutsch\" ist keines."},
        {R"({"sprache": "de-DE"})", "sprache",
         "„sprache\" braucht ein Sprachkürzel aus zwei oder drei Kleinbuchstaben (z. B. de, en, fr) oder leer für "
         "automatisch erkennen: „de-DE\" ist keines."},
        {R"({"sprache": "EN"})", "sprache",
         "„sprache\" braucht ein Sprachkürzel aus zwei oder drei Kleinbuchstaben (z. B. de, en, fr) oder leer für "
         "automatisch erkennen: „EN\" ist keines."},
        {R"({"mikrofon": "eingang\nzwei"})", "mikrofon", "„mikrofon\" darf keine Steuerzeichen enthalten."},
        // Only http:// and https:// with a host are a service's address.
        {R"({"server": "ftp://dienst.example/v1"})", "server",
         "Die Dienstadresse beginnt mit „ftp://\": Orvane sendet nur an Adressen, die mit https:// (oder http:// für "
         "einen Server ohne TLS) beginnen."},
        {R"({"aenderungen": {"server": "file:///etc/passwd"}, "geladen": {"server": "https://dienst.example"}})",
         "server",
         "Die Dienstadresse beginnt mit „file://\": Orvane sendet nur an Adressen, die mit https:// (oder http:// für "
         "einen Server ohne TLS) beginnen."},
        {R"({"server": "https://"})", "server",
         "Die Dienstadresse nennt nach https:// keinen Rechner: dort steht der Name des Servers (z. B. "
         "https://dienst.example)."},
    };
    konfig_speichern(Wert{{"server", "https://dienst.example"}});
    const std::string vorher = test::datei_lesen(KONFIG());
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.koerper);
        const Roh r = post(mit_token("/api/einstellungen"), f.koerper);
        EXPECT_EQ(r.status, 400);
        const Wert antwort = json_lesen(r.koerper);
        EXPECT_EQ(antwort["fehler"], f.grund);
        EXPECT_EQ(antwort.value("feld", ""), f.feld);
        EXPECT_EQ(test::datei_lesen(KONFIG()), vorher);
    }
}

// Every record that does not fit the settings table, and every body that cannot be read, is
// answered 400 with a German reason that names the key; the stored file stays byte for byte.
TEST_F(Steuerserver, UnpassendeEinstellungenWerdenMit400AbgewiesenUndNichtsGeschrieben) {
    konfig_speichern(Wert{{"server", "https://dienst.example"}, {"server_token", "geheim"}, {"modus", "halten"}});
    const std::string vorher = test::datei_lesen(KONFIG());
    BEDIENUNG.umschalten = false;
    std::string zu_viele = "[";
    for (int i = 0; i <= 200; ++i) zu_viele += std::string(i ? "," : "") + "\"w" + std::to_string(i) + "\"";
    zu_viele += "]";
    const struct {
        std::string koerper;
        std::string grund;
        std::string extra = "";
    } faelle[] = {
        {R"({"modus": "umschalten", "sever": "https://x.example"})", "Unbekannte Einstellung „sever\"."},
        {R"({"unbekannt": 1})", "Unbekannte Einstellung „unbekannt\"."},
        {R"({"modus": "umschalten", "server_token": null})", "„server_token\" braucht einen Text."},
        {R"({"server": 123})", "„server\" braucht einen Text."},
        {R"({"kontingent_stunden": "abc"})", "„kontingent_stunden\" braucht eine Zahl."},
        {R"({"kontingent_stunden": "12"})", "„kontingent_stunden\" braucht eine Zahl."},
        {R"({"kontingent_stunden": "nan"})", "„kontingent_stunden\" braucht eine Zahl."},
        {R"({"payg_limit_eur": "inf"})", "„payg_limit_eur\" braucht eine Zahl."},
        {R"({"kontingent_stunden": NaN})", "„kontingent_stunden\" braucht eine endliche Zahl."},
        {R"({"empfindlichkeit": Infinity})", "„empfindlichkeit\" braucht eine endliche Zahl."},
        {R"({"payg_limit_eur": -Infinity})", "„payg_limit_eur\" braucht eine endliche Zahl."},
        {R"({"kontingent_stunden": true})", "„kontingent_stunden\" braucht eine Zahl."},
        {R"({"toene": "false"})", "„toene\" braucht true oder false."},
        {R"({"payg": 0})", "„payg\" braucht true oder false."},
        {R"({"payg_cent_min": 1e300})", "„payg_cent_min\" muss zwischen 0 und 1000 liegen."},
        {R"({"payg_cent_min": 12.5})", "„payg_cent_min\" braucht eine ganze Zahl."},
        {R"({"payg_cent_min": -1})", "„payg_cent_min\" muss zwischen 0 und 1000 liegen."},
        {R"({"kontingent_stunden": -0.5})", "„kontingent_stunden\" muss zwischen 0 und 744 liegen."},
        {R"({"kontingent_stunden": 745})", "„kontingent_stunden\" muss zwischen 0 und 744 liegen."},
        {R"({"payg_limit_eur": -0.01})", "„payg_limit_eur\" muss zwischen 0 und 10000 liegen."},
        {R"({"preis_minute": -0.006})", "„preis_minute\" muss zwischen 0 und 10 liegen."},
        {R"({"empfindlichkeit": 200})", "„empfindlichkeit\" muss zwischen -60 und 160 liegen."},
        {R"({"stil": ")" + std::string(1001, 's') + "\"}", "„stil\" darf höchstens 1000 Zeichen lang sein."},
        {R"({"stil": ")" + std::string(960 * 1024, 's') + "\"}", "„stil\" darf höchstens 1000 Zeichen lang sein."},
        {R"({"server_token": "geheim\r\nX-Mehr: 1"})", "„server_token\" darf keine Steuerzeichen enthalten."},
        {R"({"taste": "super"})", "Die Taste „super\" kann nicht auslösen."},
        {R"({"schnittstelle": "OpenAI"})", "„schnittstelle\" muss einer dieser Werte sein: orvane, openai."},
        {R"({"fachwoerter": "Orvane"})", "„fachwoerter\" braucht eine Liste von Texten."},
        {R"({"fachwoerter": ["Orvane", 1]})", "„fachwoerter\" braucht eine Liste von Texten."},
        {R"({"fachwoerter": )" + zu_viele + "}", "„fachwoerter\" darf höchstens 200 Einträge haben."},
        {R"({"fachwoerter": ["kurz", ")" + std::string(65, 'l') + "\"]}",
         "Eintrag 2 von „fachwoerter\" darf höchstens 64 Zeichen lang sein."},
        {"kein json", "Anfrage ist kein gültiges JSON ("},
        {R"({"modus": "umschalten")", "Anfrage ist kein gültiges JSON ("},
        {"[1, 2]", "Anfrage ist kein JSON-Objekt."},
        {"\"umschalten\"", "Anfrage ist kein JSON-Objekt."},
        {"{\"stil\": \"\xff\xfe\"}", "Anfrage ist kein gültiges JSON (kein gültiges UTF-8)."},
        {R"({"stil": "\ud800"})", "Anfrage ist kein gültiges JSON ("},
        {R"({"modus": "umschalten"})", "Mehrere Host-Angaben.", "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.koerper.substr(0, 80));
        const Roh r = post(mit_token("/api/einstellungen"), f.koerper, f.extra);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.kopf_wert("Content-Type"), "application/json");
        const Wert antwort = Wert::parse(r.koerper, nullptr, false);
        ASSERT_TRUE(antwort.is_object()) << r.koerper;
        EXPECT_EQ(antwort.value("fehler", "").rfind(f.grund, 0), 0u) << r.koerper;
        EXPECT_EQ(test::datei_lesen(KONFIG()), vorher);
        EXPECT_FALSE(BEDIENUNG.umschalten);
    }
    // The other POST routes read their body the same way.
    EXPECT_EQ(post(mit_token("/api/autostart"), "[true]").status, 400);
    EXPECT_FALSE(autostart_an());
}

TEST_F(Steuerserver, SpiegelfehlerWirdEinmalGemeldetUndDerSatzSteht) {
    test::Testdienst dienst(test::Testdienst::Art::http);
    test::Schritt nein;
    nein.status = 400;
    nein.koerper = R"({"fehler": "nein"})";
    dienst.sonst(nein);
    const std::string koerper = R"({"server": ")" + dienst.adresse() + R"(", "server_token": "geheim", "payg": true})";
    Roh r;
    const std::string aus = test::ausgabe_von([&] { r = post(mit_token("/api/einstellungen"), koerper); });
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(json_lesen(r.koerper)["payg"], true);
    std::size_t n = 0;
    for (auto p = aus.find("Weiterdiktieren nicht übertragen: "); p != std::string::npos;
         p = aus.find("Weiterdiktieren nicht übertragen: ", p + 1))
        ++n;
    EXPECT_EQ(n, 1u) << aus;
    EXPECT_EQ(dienst.anfragen().size(), 1u);
}

TEST_F(Steuerserver, AutostartSchaltetNachDerWahrheitDesWertes) {
    const struct {
        std::string koerper;
        bool an;
    } faelle[] = {
        {R"({"an": true})", true}, {"", false}, {R"({"an": 1})", true}, {R"({"an": null})", false},
        {R"({"an": "ja"})", true}, {R"({"an": 0})", false}, {R"({"an": [1]})", true}, {R"({"an": ""})", false},
        {"{}", false},
    };
    for (const auto& f : faelle) {
        const Roh r = post(mit_token("/api/autostart"), f.koerper);
        ASSERT_EQ(r.status, 200) << f.koerper;
        EXPECT_EQ(r.koerper, std::string(R"({"autostart": )") + (f.an ? "true" : "false") + "}") << f.koerper;
        EXPECT_EQ(fs::exists(AGENT()), f.an) << f.koerper;
        EXPECT_EQ(json_lesen(get(mit_token("/api/system")).koerper)["autostart"], f.an);
    }
}

TEST_F(Steuerserver, SystemNenntJedesRechtMitSeinemWeg) {
    const Plattformwege gemerkt = plattformwege();
    auto& p = plattformwege();
    auto probe = std::make_shared<test::Rechteprobe>();
    probe->eingabe_frage = [] { return true; };
    probe->mikrofon_frei = true;
    probe->wege_liste = {"Wayland: Fernbefehle", "Wayland: wtype fehlt", "Ton"};
    p.rechte = probe;
    const Wert rechte = json_lesen(get(mit_token("/api/system")).koerper)["rechte"];
    plattformwege() = gemerkt;
    ASSERT_TRUE(rechte.is_array()) << rechte.dump();
    ASSERT_EQ(rechte.size(), 3u);
    const Wert erwartet = Wert::array({
        Wert{{"name", "Tastatur"}, {"frei", true}, {"weg", "Wayland: Fernbefehle"}},
        Wert{{"name", "Tastendruck"}, {"frei", false}, {"weg", "Wayland: wtype fehlt"}},
        Wert{{"name", "Mikrofon"}, {"frei", true}, {"weg", "Ton"}},
    });
    EXPECT_EQ(rechte, erwartet);
}

TEST_F(Steuerserver, OeffnenKenntNurDieZweiSeiten) {
    const fs::path werkzeuge = heim.pfad() / "werkzeuge";
    fs::create_directories(werkzeuge);
    const fs::path protokoll = heim.pfad() / "geoeffnet.txt";
    test::skript_schreiben(werkzeuge / "xdg-open", "printf '%s|' \"$@\" >> '" + protokoll.string() + "'");
    test::pfad_voran(werkzeuge);
    const struct {
        std::string koerper;
        int status;
        std::string adresse;
    } faelle[] = {
        {R"({"ziel": "impressum"})", 200, "https://kestrune.example/impressum"},
        {R"({"ziel": "datenschutz"})", 200, "https://kestrune.example/datenschutz"},
        {R"({"ziel": "https://boese.example"})", 404, ""},
        {R"({"ziel": 1})", 404, ""},
        {"", 404, ""},
    };
    std::string erwartet;
    for (const auto& f : faelle) {
        const Roh r = post(mit_token("/api/oeffnen"), f.koerper);
        EXPECT_EQ(r.status, f.status) << f.koerper;
        if (f.status == 200) {
            EXPECT_EQ(r.koerper, R"({"geoeffnet": ")" + f.adresse + "\"}");
            erwartet += f.adresse + "|";
        }
        EXPECT_EQ(test::datei_lesen(protokoll), erwartet) << f.koerper;
    }
}

TEST_F(Steuerserver, AppBauenAntwortetPfadOderFehler) {
    const struct {
        std::string meldung;
        std::string antwort;
    } faelle[] = {
        {"cp ist gescheitert:\nkaputt", R"({"fehler": "cp ist gescheitert:\nkaputt"})"},
        {"", R"({"fehler": "Anlegen fehlgeschlagen"})"},
    };
    for (const auto& f : faelle) {
        const Steuerdienst dienst0([&](int port) {
            Steuerwege w;
            w.app_bauen = [&]() -> fs::path { throw AppFehler(f.meldung); };
            return Steuerung(port, TOKEN(), w);
        });
        const int p = dienst0.port();
        const Roh r = austausch(p, "POST " + mit_token("/api/app-bauen") + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                       std::to_string(p) + "\r\n\r\n");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.koerper, f.antwort);
    }
    // While one assembly runs, a second is refused.
    {
        std::promise<void> laeuft, weiter;
        auto weiter_f = weiter.get_future().share();
        const Steuerdienst dienst1([&](int port) {
            Steuerwege w;
            w.app_bauen = [&laeuft, weiter_f]() -> fs::path {
                laeuft.set_value();
                weiter_f.wait();
                return "/fertig";
            };
            return Steuerung(port, TOKEN(), w);
        });
        const int p = dienst1.port();
        const std::string anfrage = "POST " + mit_token("/api/app-bauen") + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                    std::to_string(p) + "\r\n\r\n";
        std::thread erste([&] { EXPECT_EQ(austausch(p, anfrage).koerper, R"({"pfad": "/fertig"})"); });
        laeuft.get_future().wait();
        EXPECT_EQ(austausch(p, anfrage).koerper, R"({"fehler": "Eine Installation läuft bereits."})");
        weiter.set_value();
        erste.join();
    }
    // A finished assembly answers its path (the assembly itself is tested through --app).
    const Steuerdienst dienst2([&](int port) {
        Steuerwege w;
        w.app_bauen = [&] { return heim.pfad() / "Orvane"; };
        return Steuerung(port, TOKEN(), w);
    });
    const int p = dienst2.port();
    const Roh r = austausch(p, "POST " + mit_token("/api/app-bauen") + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   std::to_string(p) + "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.koerper, R"({"pfad": ")" + (heim.pfad() / "Orvane").string() + "\"}");
}

TEST_F(Steuerserver, VerbindungPruefenAntwortetOkUndZeile) {
    int aufrufe = 0;
    Pruefung ergebnis;
    const Steuerdienst dienst3([&](int port) {
        Steuerwege w;
        w.verbindung_pruefen = [&] {
            ++aufrufe;
            return ergebnis;
        };
        return Steuerung(port, TOKEN(), w);
    });
    const int p = dienst3.port();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(p) + "\r\n";
    const auto senden = [&](const std::string& ziel, const std::string& extra = "") {
        return austausch(p, "POST " + ziel + " HTTP/1.1\r\n" + host + extra + "Content-Length: 2\r\n\r\n{}");
    };
    const std::tuple<bool, std::string, std::string> faelle[] = {
        {true, "Grüße aus der Stille.", R"({"ok": true, "zeile": "Grüße aus der Stille."})"},
        {true, "", R"({"ok": true, "zeile": ""})"},
        {false, "Dienst antwortet mit 401: Falscher \"Schlüssel\"",
         R"({"ok": false, "zeile": "Dienst antwortet mit 401: Falscher \"Schlüssel\""})"},
    };
    for (const auto& [ok, zeile, antwort] : faelle) {
        ergebnis = Pruefung{ok, zeile};
        const Roh r = senden(mit_token("/api/verbindung"));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.kopf_wert("Content-Type"), "application/json");
        EXPECT_EQ(r.koerper, antwort);
        EXPECT_EQ(r.kopf_wert("Content-Length"), std::to_string(r.koerper.size()));
    }
    EXPECT_EQ(aufrufe, 3);
    // Without the token, from a foreign origin or as GET the check is not run.
    EXPECT_EQ(senden("/api/verbindung").status, 403);
    EXPECT_EQ(senden(mit_token("/api/verbindung"), "Origin: http://boese.example\r\n").status, 403);
    EXPECT_EQ(austausch(p, "GET " + mit_token("/api/verbindung") + " HTTP/1.1\r\n" + host + "\r\n").status, 404);
    EXPECT_EQ(aufrufe, 3);
}

TEST_F(Steuerserver, VerbindungPruefenFragtDieGespeicherteSchnittstelle) {
    if (auto alt = _leitung_tauschen(std::nullopt)) alt->verbindung->schliessen();
    // Nothing set up: the Orvane service's check answers without any request.
    EXPECT_EQ(post(mit_token("/api/verbindung"), "").koerper, R"({"ok": false, "zeile": "nicht eingerichtet"})");
    test::Testdienst dienst(test::Testdienst::Art::http);
    test::Schritt text;
    text.koerper = R"({"text": "Grüße."})";
    test::Schritt abgelehnt;
    abgelehnt.status = 401;
    abgelehnt.koerper = R"({"error": {"message": "Incorrect API key provided"}})";
    dienst.folge({text, abgelehnt});
    konfig_speichern(Wert{{"schnittstelle", "openai"}, {"server", dienst.adresse() + "/v1"}, {"modell", "klein"}});
    const Roh gut = post(mit_token("/api/verbindung"), "{}");
    EXPECT_EQ(gut.koerper, R"({"ok": true, "zeile": "Grüße."})");
    const Roh schlecht = post(mit_token("/api/verbindung"), "{}");
    EXPECT_EQ(schlecht.koerper, R"({"ok": false, "zeile": "Dienst antwortet mit 401: Incorrect API key provided"})");
    const auto anfragen = dienst.anfragen();
    ASSERT_EQ(anfragen.size(), 2u);
    EXPECT_EQ(anfragen[0].zeile, "POST /v1/audio/transcriptions HTTP/1.1");
    EXPECT_EQ(anfragen[0].kopf_wert("Authorization"), "");  // no token: none sent
    const auto teile = test::mehrteil_zerlegen(anfragen[0].kopf_wert("Content-Type"), anfragen[0].koerper);
    ASSERT_GE(teile.size(), 2u);
    EXPECT_EQ(teile[0].dateiname, "stille.wav");
    EXPECT_EQ(teile[1].name, "model");
    EXPECT_EQ(teile[1].inhalt, "klein");
    EXPECT_FALSE(fs::exists(LOG()));  // a check is not dictation: nothing in the ledger
}

// The settings window to the front: the answer says whether it came, or why not; a server without a
// window says so; only with the token, only as POST from no foreign origin.
TEST_F(Steuerserver, FensterHolenAntwortetObEsKam) {
    std::optional<std::string> grund;
    int aufrufe = 0;
    const Steuerdienst mit_fenster([&](int port) {
        Steuerwege w;
        w.fenster_holen = [&] {
            ++aufrufe;
            return grund;
        };
        return Steuerung(port, TOKEN(), w);
    });
    const int p = mit_fenster.port();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(p) + "\r\n";
    const auto senden = [&](int port, const std::string& ziel, const std::string& extra = "") {
        return austausch(port, "POST " + ziel + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra +
                                   "Content-Length: 2\r\n\r\n{}");
    };
    EXPECT_EQ(senden(p, mit_token("/api/fenster")).koerper, R"({"fenster": true})");
    grund = "Fenstermodul /x/orvane_fenster.so fehlt";
    EXPECT_EQ(senden(p, mit_token("/api/fenster")).koerper,
              R"({"fenster": false, "grund": "Fenstermodul /x/orvane_fenster.so fehlt"})");
    EXPECT_EQ(aufrufe, 2);
    EXPECT_EQ(senden(p, "/api/fenster").status, 403);
    EXPECT_EQ(senden(p, mit_token("/api/fenster"), "Origin: http://boese.example\r\n").status, 403);
    EXPECT_EQ(austausch(p, "GET " + mit_token("/api/fenster") + " HTTP/1.1\r\n" + host + "\r\n").status, 404);
    EXPECT_EQ(aufrufe, 2);
    const Steuerdienst ohne_fenster([](int port) { return Steuerung(port, TOKEN(), Steuerwege{}); });
    EXPECT_EQ(senden(ohne_fenster.port(), mit_token("/api/fenster")).koerper,
              R"({"fenster": false, "grund": "Dieses Orvane zeigt kein Fenster."})");
}

// The first start's check runs on values not saved yet: they go out as given, nothing is stored,
// and a key the service quotes in its refusal never reaches the page.
TEST_F(Steuerserver, VerbindungsprobePrueftUngespeicherteWerteOhneDenSchluesselZuNennen) {
    if (auto alt = _leitung_tauschen(std::nullopt)) alt->verbindung->schliessen();
    konfig_speichern(Wert{{"server", "https://gespeichert.example"}, {"server_token", "alt"}});
    const std::string datei = test::datei_lesen(KONFIG());
    test::Testdienst dienst(test::Testdienst::Art::http);
    dienst.folge({test::antwort(R"({"error": {"message": "Incorrect API key provided: sk-geheim-123."}})", 401),
                  test::antwort(R"({"text": "Grüße."})")});
    const std::string werte = R"({"einstellungen": {"schnittstelle": "openai", "server": ")" + dienst.adresse() +
                              R"(/v1", "server_token": " sk-geheim-123 ", "modell": "ungespeichert"}})";
    const Roh abgelehnt = post(mit_token("/api/verbindung-probe"), werte);
    EXPECT_EQ(abgelehnt.status, 200);
    EXPECT_EQ(abgelehnt.koerper,
              R"({"ok": false, "zeile": "Dienst antwortet mit 401: Incorrect API key provided: …."})");
    const Roh gut = post(mit_token("/api/verbindung-probe"), werte);
    EXPECT_EQ(gut.koerper, R"({"ok": true, "zeile": "Grüße."})");
    const auto anfragen = dienst.anfragen();
    ASSERT_EQ(anfragen.size(), 2u) << "one attempt each";
    EXPECT_EQ(anfragen[0].zeile, "POST /v1/audio/transcriptions HTTP/1.1");
    EXPECT_EQ(anfragen[0].kopf_wert("Authorization"), "Bearer sk-geheim-123");
    const auto teile = test::mehrteil_zerlegen(anfragen[0].kopf_wert("Content-Type"), anfragen[0].koerper);
    ASSERT_GE(teile.size(), 2u);
    EXPECT_EQ(teile[1].inhalt, "ungespeichert");
    EXPECT_EQ(test::datei_lesen(KONFIG()), datei) << "a check stores nothing";
    EXPECT_FALSE(fs::exists(LOG()));

    // What is no settings record is refused like a save, naming the key; nothing goes out.
    const std::pair<std::string, std::string> falsch[] = {
        {"{}", R"({"fehler": "„einstellungen\" muss ein JSON-Objekt sein."})"},
        {R"({"einstellungen": "x"})", R"({"fehler": "„einstellungen\" muss ein JSON-Objekt sein."})"},
        {R"({"einstellungen": {"server": 5}})", "\"feld\": \"server\""},
        {R"({"einstellungen": {"server": "ftp://127.0.0.1:)" + std::to_string(dienst.port()) + "\"}}",
         "\"feld\": \"server\""},
        {R"({"einstellungen": {"gibt_es_nicht": 1}})", "\"feld\": \"gibt_es_nicht\""},
    };
    for (const auto& [koerper, erwartet] : falsch) {
        const Roh r = post(mit_token("/api/verbindung-probe"), koerper);
        EXPECT_EQ(r.status, 400) << koerper;
        EXPECT_NE(r.koerper.find(erwartet), std::string::npos) << koerper << " → " << r.koerper;
    }
    EXPECT_EQ(dienst.anfragen().size(), 2u);
    EXPECT_EQ(post("/api/verbindung-probe", werte).status, 403);
}

// The page's trial dictation: armed by POST, asked for by GET, the text handed over once; given up
// by {"aus": true}. The key catch of the same page is given up the same way.
TEST_F(Steuerserver, ProbediktatWartenAbholenAufgeben) {
    EXPECT_EQ(get("/api/probediktat").status, 403);
    EXPECT_EQ(post(mit_token("/api/probediktat"), "{}").koerper, R"({"wartet": true})");
    EXPECT_EQ(get(mit_token("/api/probediktat")).koerper, R"({"wartet": true})");
    EXPECT_TRUE(probediktat().scheitern("Kein Text erkannt."));
    EXPECT_EQ(get(mit_token("/api/probediktat")).koerper, R"({"wartet": true, "fehler": "Kein Text erkannt."})");
    EXPECT_TRUE(probediktat().abgeben("Grüße an „alle\""));
    EXPECT_EQ(get(mit_token("/api/probediktat")).koerper, R"({"wartet": false, "text": "Grüße an „alle\""})");
    EXPECT_FALSE(probediktat().abgeben("Der nächste Text geht an den Cursor."));
    EXPECT_EQ(post(mit_token("/api/probediktat"), "{}").koerper, R"({"wartet": true})");
    EXPECT_EQ(post(mit_token("/api/probediktat"), R"({"aus": true})").koerper, R"({"wartet": false})");
    EXPECT_FALSE(probediktat().abgeben("Niemand wartet."));

    tasten_fang().beginnen();
    ASSERT_TRUE(tasten_fang().stand().wartet);
    EXPECT_EQ(post(mit_token("/api/taste-aufnehmen"), R"({"aus": true})").status, 200);
    EXPECT_FALSE(tasten_fang().stand().wartet);
}

TEST_F(Steuerserver, FehlerInEinerRouteSchliesstNurDieseVerbindung) {
    // The page file is missing: the route fails inside.
    const Steuerdienst ohne_seite([&](int p) {
        Steuerwege w;
        w.seite = heim.pfad() / "fehlt.html";
        return Steuerung(p, TOKEN(), w);
    });
    const int p = ohne_seite.port();
    const std::string host_p = "Host: 127.0.0.1:" + std::to_string(p) + "\r\n";
    testing::internal::CaptureStderr();
    const Roh kaputt = austausch(p, "GET " + mit_token("/") + " HTTP/1.1\r\n" + host_p + "\r\n");
    const std::string fehler = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kaputt.status, 0);
    EXPECT_NE(fehler.find("Steuerserver: Anfrage an „/\" gescheitert:"), std::string::npos) << fehler;
    EXPECT_EQ(fehler.find(TOKEN()), std::string::npos);
    EXPECT_EQ(austausch(p, "GET /gesund HTTP/1.1\r\n" + host_p + "\r\n").status, 200);
    EXPECT_EQ(austausch(p, "GET " + mit_token("/api/system") + " HTTP/1.1\r\n" + host_p + "\r\n").status, 200);
}

TEST(Steuerprobe, TokenEinesFrueherenStartsGiltNicht) {
    test::TempHeim heim;
    auto adresse = [](test::Hintergrundlauf& lauf) {
        EXPECT_TRUE(lauf.warte_auf("/?t="));
        const std::string aus = lauf.aus();
        return aus.substr(0, aus.find('\n'));
    };
    test::Hintergrundlauf erster({STEUERPROBE});
    const std::string alt = adresse(erster);
    erster.beenden();
    test::Hintergrundlauf zweiter({STEUERPROBE});
    const std::string neu = adresse(zweiter);
    const auto port_von = [](const std::string& a) { return std::stoi(a.substr(a.rfind(':') + 1)); };
    const auto token_von = [](const std::string& a) { return a.substr(a.find("?t=") + 3); };
    ASSERT_NE(token_von(alt), token_von(neu));
    const int port = port_von(neu.substr(0, neu.find('/', 7)));
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    EXPECT_EQ(austausch(port, "GET /api/system?t=" + token_von(alt) + " HTTP/1.1\r\n" + host + "\r\n").status, 403);
    EXPECT_EQ(austausch(port, "GET /api/system?t=" + token_von(neu) + " HTTP/1.1\r\n" + host + "\r\n").status, 200);
}

TEST_F(Steuerserver, VerlaufNurMitTokenListenUndLoeschen) {
    verlauf_notieren("Erster", Ablage::eingefuegt);
    verlauf_notieren("Zweiter Text", Ablage::kopiert);
    EXPECT_EQ(get("/api/verlauf").status, 403);
    EXPECT_EQ(post("/api/verlauf-loeschen", "{}").status, 403);
    EXPECT_TRUE(fs::exists(VERLAUF()));
    const Roh r = get(mit_token("/api/verlauf"));
    ASSERT_EQ(r.status, 200);
    const Wert v = json_lesen(r.koerper);
    EXPECT_EQ(v["an"], true);
    ASSERT_EQ(v["eintraege"].size(), 2u);
    EXPECT_EQ(v["eintraege"][0]["text"], "Zweiter Text");
    EXPECT_EQ(v["eintraege"][0]["ablage"], "kopiert");
    EXPECT_EQ(v["eintraege"][0]["woerter"], 2);
    const Roh weg = post(mit_token("/api/verlauf-loeschen"), "{}");
    ASSERT_EQ(weg.status, 200);
    EXPECT_EQ(json_lesen(weg.koerper)["eintraege"], Wert::array());
    EXPECT_FALSE(fs::exists(VERLAUF()));
    EXPECT_EQ(json_lesen(get(mit_token("/api/verlauf")).koerper)["eintraege"], Wert::array());
}

TEST_F(Steuerserver, VerlaufAusschaltenEntferntDieDatei) {
    verlauf_notieren("bleibt nicht", Ablage::eingefuegt);
    ASSERT_EQ(post(mit_token("/api/einstellungen"), R"({"verlauf": false})").status, 200);
    EXPECT_FALSE(fs::exists(VERLAUF()));
    EXPECT_EQ(json_lesen(get(mit_token("/api/verlauf")).koerper), (Wert{{"eintraege", Wert::array()}, {"an", false}}));
}

TEST_F(Steuerserver, KaputterVerlaufKommtAlsHinweis) {
    test::datei_schreiben(VERLAUF(), "{\"fremd\": true}");
    Roh r;
    test::ausgabe_von([&] { r = get(mit_token("/api/verlauf")); });
    ASSERT_EQ(r.status, 200);
    const Wert v = json_lesen(r.koerper);
    EXPECT_EQ(v["eintraege"], Wert::array());
    EXPECT_NE(v["hinweis"].get<std::string>().find("beiseite"), std::string::npos);
}

}  // namespace
}  // namespace orvane
