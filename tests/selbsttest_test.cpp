#include "basis/daten.hpp"
#include "dictation/nebenher.hpp"
#include "pending/unerledigt.hpp"
#include "plattform/anschluss.hpp"
#include "selfcheck/selbsttest.hpp"
#include "system/rechte.hpp"
#include "tests/hilfe/rechteprobe.hpp"
#include "tests/hilfe/toene_mitschnitt.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

namespace orvane {
namespace {
namespace fs = std::filesystem;
using test::datei_lesen;
using test::datei_schreiben;

// What the real data folder holds before a run, to compare byte for byte afterwards.
struct Echtbestand {
    std::string einstellungen = "{\"server\": \"https://echt.invalid\", \"toene\": true, \"modus\": \"halten\"}\n";
    std::string liste = "2024-05-01T09:00:00\t12\t0\t0\t0.000600\t7\n";
    std::string aufnahme = "echte Aufnahme";

    void anlegen() const {
        datei_schreiben(KONFIG(), einstellungen);
        datei_schreiben(LOG(), liste);
        fs::create_directories(UNERLEDIGT());
        datei_schreiben(UNERLEDIGT() / "sprechwerk-1.m4a", aufnahme);
    }
    void unberuehrt() const {
        EXPECT_EQ(datei_lesen(KONFIG()), einstellungen);
        EXPECT_EQ(datei_lesen(LOG()), liste);
        EXPECT_EQ(offene_aufnahmen(), std::vector<fs::path>{UNERLEDIGT() / "sprechwerk-1.m4a"});
        EXPECT_EQ(datei_lesen(UNERLEDIGT() / "sprechwerk-1.m4a"), aufnahme);
    }
};

std::size_t faeden() {
    std::size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/task"); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

// Entries of the temp folder that the program made ("sprechwerk-…").
std::vector<std::string> eigene_reste(const fs::path& ordner) {
    std::vector<std::string> namen;
    for (const auto& e : fs::directory_iterator(ordner))
        if (e.path().filename().string().starts_with("sprechwerk")) namen.push_back(e.path().filename().string());
    return namen;
}

unsigned rechte(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 01000;
}

// An environment variable set for the test's duration, the earlier value back afterwards.
class Umgebungswert {
public:
    Umgebungswert(const char* name, const std::optional<std::string>& wert) : name_(name) {
        if (const char* alt = std::getenv(name)) alt_ = alt;
        setzen(wert);
    }
    ~Umgebungswert() { setzen(alt_); }
    Umgebungswert(const Umgebungswert&) = delete;
    Umgebungswert& operator=(const Umgebungswert&) = delete;

private:
    void setzen(const std::optional<std::string>& wert) const {
        if (wert) {
            ::setenv(name_, wert->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> alt_;
};

// The settings the checks ran on, as the first check found them.
struct Gesehen {
    fs::path konfig;
    bool schon_da = false;  // a file there before the checks wrote one: stale settings
    unsigned ordnerrechte = 0;
};

class Selbsttest : public testing::Test {
protected:
    Selbsttest() : tmp(heim.pfad() / "tmp"), echte_pfade{KONFIG(), LOG(), UNERLEDIGT()} {
        fs::create_directories(tmp);
        // The shared temp folder, as /tmp is.
        fs::permissions(tmp, fs::perms(01777), fs::perm_options::replace);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        fs::create_directory(laufzeit);
        fs::permissions(laufzeit, fs::perms::owner_all, fs::perm_options::replace);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // The unit tests have no desktop layer; the listener's permission query is a stand-in
        // that notes which settings file the first check ran on and whether it held anything yet.
        auto probe = std::make_shared<test::Rechteprobe>();
        probe->eingabe_frage = [this] {
            if (!gesehen) gesehen = Gesehen{KONFIG(), fs::exists(fs::symlink_status(KONFIG())), rechte(KONFIG().parent_path())};
            return false;
        };
        plattformwege().rechte = probe;
        bestand.anlegen();
    }
    ~Selbsttest() override {
        plattformwege() = gemerkt;
        ::unsetenv("TMPDIR");
    }

    // The run had a fresh folder of its own, the user's alone, in the private runtime folder (not
    // the shared temp folder), and took it away at its end.
    void eigener_ordner_und_weg() const {
        ASSERT_TRUE(gesehen);
        EXPECT_FALSE(gesehen->schon_da) << "no stale settings reach the first check";
        EXPECT_EQ(gesehen->konfig.filename(), "sprechwerk-selbsttest.json");
        EXPECT_EQ(gesehen->konfig.parent_path().parent_path(), laufzeit);
        EXPECT_EQ(gesehen->ordnerrechte, 0700u);
        EXPECT_FALSE(fs::exists(fs::symlink_status(gesehen->konfig.parent_path()))) << "gone afterwards";
        EXPECT_EQ(eigene_reste(laufzeit), std::vector<std::string>{});
    }

    // The real paths, factory and slot are back, and no thread of the run (a recording start's
    // pre-warming) is left to read the real settings.
    void pfade_und_leitung_zurueck() {
        EXPECT_LE(faeden(), faeden_vorher);
        EXPECT_EQ((std::vector<fs::path>{KONFIG(), LOG(), UNERLEDIGT()}), echte_pfade);
        auto fabrik = _leitung_neu_ersetzen({});
        EXPECT_FALSE(fabrik) << "the real connection factory is back";
        EXPECT_FALSE(_leitung_tauschen({})) << "the slot is empty again";
    }

    test::TempHeim heim;
    fs::path tmp;
    fs::path laufzeit = heim.pfad() / "laufzeit";
    Umgebungswert laufzeit_wert{"XDG_RUNTIME_DIR", laufzeit.string()};
    std::vector<fs::path> echte_pfade;
    // The long-lived helper thread that recording starts hand their sound and pre-warming to
    // belongs to the process, not to the run.
    std::size_t faeden_vorher = (nebenher_bereiten(), faeden());
    Plattformwege gemerkt = plattformwege();
    Echtbestand bestand;
    std::optional<Gesehen> gesehen;  // at the first call of the permission query
};

TEST_F(Selbsttest, BestehtOhneBildschirmUndLaesstDieEchtenDatenUnberuehrt) {
    datei_schreiben(tmp / "sprechwerk-selbsttest.json", R"({"server": "https://alt.invalid", "toene": true})");
    std::optional<std::string> fehler;
    test::ToeneMitschnitt toene;
    const std::string aus = test::ausgabe_von([&] { fehler = selbsttest_laufen(); });
    EXPECT_EQ(fehler, std::nullopt);
    EXPECT_EQ(toene.nach_ruhe(), std::vector<std::string>{}) << "the recording checks play no sound";
    EXPECT_TRUE(aus.ends_with("Zwischenablage nicht geprüft (kein Bildschirm).\nSelbsttest ok\n")) << aus;
    eigener_ordner_und_weg();
    bestand.unberuehrt();
    EXPECT_EQ(eigene_reste(tmp), std::vector<std::string>{"sprechwerk-selbsttest.json"}) << "never touched";
    pfade_und_leitung_zurueck();
}

// What another local user could plant in the shared temp folder at the names the self-check once
// used there: links to the owner's settings, ledger, pending folder and recordings.
TEST_F(Selbsttest, FremdeVerweiseImTempOrdnerErreichenDieDatenNicht) {
    const std::pair<std::string, fs::path> verweise[] = {
        {"sprechwerk-selbsttest.json", KONFIG()},
        {"sprechwerk-selbsttest.tsv", LOG()},
        {"sprechwerk-unerledigt-test", UNERLEDIGT()},
        {"sprechwerk-probe.m4a", UNERLEDIGT() / "sprechwerk-1.m4a"},
        {"sprechwerk-probe00.m4a", KONFIG()},
        {"sprechwerk-probe-server.m4a", KONFIG()},
        {"sprechwerk-abbruch-test.m4a", LOG()},
        {"sprechwerk-pause-test.m4a", KONFIG()},
    };
    for (const auto& [name, ziel] : verweise) fs::create_symlink(ziel, tmp / name);
    std::optional<std::string> fehler;
    test::ausgabe_von([&] { fehler = selbsttest_laufen(); });
    EXPECT_EQ(fehler, std::nullopt);
    bestand.unberuehrt();
    for (const auto& [name, ziel] : verweise) EXPECT_EQ(fs::read_symlink(tmp / name), ziel) << name;
    eigener_ordner_und_weg();
    pfade_und_leitung_zurueck();
}

// A put-aside that never trims the pending folder.
std::optional<fs::path> ohne_grenze(const fs::path& p) {
    fs::create_directories(UNERLEDIGT());
    fs::rename(p, UNERLEDIGT() / p.filename());
    return UNERLEDIGT() / p.filename();
}

// A clipboard that takes every text and gives none back.
class VergesslicheAblage final : public Zwischenablage {
public:
    std::optional<std::string> lesen() override { return std::nullopt; }
    void leeren() override {}
    void setzen(const std::string&) override {}
    bool tauschen(const std::string&, const std::string&) override { return false; }
    void uebergeben() override {}
};

struct Bruch {
    const char* name;
    std::function<void(Selbsttestwege&)> brechen;
    std::string text;
};

const std::vector<Bruch>& BRUECHE() {
    static const std::vector<Bruch> b = {
        {"Abfrage des Mithörers fehlt", [](Selbsttestwege&) { plattformwege().rechte = nullptr; },
         "ohne diese Abfrage merkt das Programm nicht, dass es nichts mithören darf"},
        {"Fabrik liefert beim Scheitern einen toten Recorder",
         [](Selbsttestwege& w) {
             w.fehlstart = [](const fs::path&) -> std::unique_ptr<Recorder> {
                 class Tot : public Recorder {
                     void setMeteringEnabled(bool) override {}
                     bool record() override { return false; }
                     void pause() override {}
                     void stop() override {}
                     double currentTime() const override { return 0.0; }
                     void updateMeters() override {}
                     double averagePowerForChannel(int) const override { return -160.0; }
                     double peakPowerForChannel(int) const override { return -160.0; }
                 };
                 return std::make_unique<Tot>();
             };
         },
         "eine gescheiterte Aufnahme darf keine Laufnummer verbrauchen"},
        {"Beiseitelegen kopiert nur", [](Selbsttestwege& w) {
             w.beiseite = [](const fs::path& p) -> std::optional<fs::path> {
                 fs::create_directories(UNERLEDIGT());
                 fs::copy_file(p, UNERLEDIGT() / p.filename());
                 return UNERLEDIGT() / p.filename();
             };
         },
         "Aufnahme muss umziehen"},
        {"Ordner wächst über zehn", [](Selbsttestwege& w) { w.beiseite = ohne_grenze; },
         "der Ordner darf nicht unbegrenzt wachsen"},
        {"Transport wiederholt nach Zeitlimit",
         [](Selbsttestwege& w) {
             w.senden = [](const std::string& a, const std::string& p, const std::string& k, const Kopf& h, int n) {
                 try {
                     return _ueber_leitung(a, p, k, h, n);
                 } catch (const ZEITLIMIT&) {
                     return _ueber_leitung(a, p, k, h, n);
                 }
             };
         },
         "nach einem Zeitlimit darf dieselbe Aufnahme nicht noch einmal los (2 Versuche)"},
        // Caught already where the parked connection is a dead one: it is dropped, never closed.
        {"Transport übergeht die Vorwärmung",
         [](Selbsttestwege& w) {
             w.senden = [](const std::string& a, const std::string& p, const std::string& k, const Kopf& h, int n) {
                 _leitung_tauschen({});
                 return _ueber_leitung(a, p, k, h, n);
             };
         },
         "eine tote Vorwärmung gehört geschlossen, nicht benutzt"},
        {"Zwischenablage verliert den Text",
         [](Selbsttestwege&) {
             auto& p = plattformwege();
             p.oberflaeche_bereit = [] { return true; };
             p.zwischenablage = std::make_shared<VergesslicheAblage>();
         },
         "die Zwischenablage gibt „Sprechwerk-Selbsttest\" nicht zurück: kein Text"},
        {"Rechteabfrage fehlt", [](Selbsttestwege&) { _rechtewege().stand = nullptr; },
         "für jedes Recht gehört ein Stand geliefert"},
    };
    return b;
}

TEST_F(Selbsttest, JedeKaputteNahtscheitertMitIhremText) {
    const Rechtewege rechte = _rechtewege();
    for (const auto& b : BRUECHE()) {
        SCOPED_TRACE(b.name);
        Selbsttestwege wege = selbsttest_wege();
        b.brechen(wege);
        std::optional<std::string> fehler;
        test::ausgabe_von([&] { fehler = selbsttest_laufen(wege); });
        EXPECT_EQ(fehler, b.text);
        pfade_und_leitung_zurueck();
        bestand.unberuehrt();
        plattformwege() = gemerkt;
        plattformwege().rechte = std::make_shared<test::Rechteprobe>();
        _rechtewege() = rechte;
    }
}

// A regular expression that matches `text` literally.
std::string woertlich(const std::string& text) {
    std::string r;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) r += '\\';
        r += c;
    }
    return r;
}

TEST_F(Selbsttest, EinFehlschlagEndetMitStatusEinsUndDemTextAufStderr) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Bruch& b = BRUECHE()[4];
    Selbsttestwege wege = selbsttest_wege();
    b.brechen(wege);
    EXPECT_EXIT(selbsttest_mit(wege), testing::ExitedWithCode(1), "^" + woertlich(b.text) + "\n$");
}

TEST_F(Selbsttest, KommandozeileOhneBildschirm) {
    datei_schreiben(tmp / "sprechwerk-selbsttest.json", R"({"toene": true, "server": "https://alt.invalid"})");
    auto l = test::sprechwerk({"--selftest", "--kosten"});
    EXPECT_EQ(l.status, 0) << l.fehler;
    EXPECT_EQ(l.fehler, "");
    EXPECT_TRUE(l.aus.ends_with("Zwischenablage nicht geprüft (kein Bildschirm).\nSelbsttest ok\n")) << l.aus;
    bestand.unberuehrt();
    EXPECT_EQ(eigene_reste(tmp), std::vector<std::string>{"sprechwerk-selbsttest.json"});
    EXPECT_EQ(eigene_reste(laufzeit), std::vector<std::string>{});
}

// A system installation (program in bin/, module and data files in their own folders) missing one
// sound: the self-check names it; complete, it passes.
TEST_F(Selbsttest, SysteminstallationOhneEinenTonScheitertAnIhm) {
    const fs::path bin = heim.pfad() / "usr" / "bin";
    fs::create_directories(bin);
    fs::copy_file(SPRECHWERK_BIN, bin / "sprechwerk");
    fs::create_directories(installierte_module(bin));
    fs::copy_file(PROGRAMM_MODUL_BIN, installierte_module(bin) / PROGRAMM_MODUL);
    const fs::path daten = installierte_daten(bin);
    fs::create_directories(daten.parent_path());
    fs::copy(fs::path(ORVANE_QUELLEN) / "resources", daten, fs::copy_options::recursive);
    fs::rename(daten / "toene" / "Pop.wav", heim.pfad() / "Pop.wav");

    auto l = test::ausfuehren({(bin / "sprechwerk").string(), "--selftest"});
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.fehler, "„" + (daten / "toene" / "Pop.wav").string() + "\" fehlt: das Programm ist unvollständig installiert\n");
    fs::rename(heim.pfad() / "Pop.wav", daten / "toene" / "Pop.wav");
    l = test::ausfuehren({(bin / "sprechwerk").string(), "--selftest"});
    EXPECT_EQ(l.status, 0) << l.fehler;
    EXPECT_TRUE(l.aus.ends_with("Selbsttest ok\n")) << l.aus;
    bestand.unberuehrt();
}

// Without a private runtime folder the run works in the cache folder; where that cannot be had
// (here a file stands in its place) the run ends like a failed check.
TEST_F(Selbsttest, FehlerDesDateisystemsBeendetDenLauf) {
    const Umgebungswert ohne_laufzeit("XDG_RUNTIME_DIR", std::nullopt);
    const fs::path cache = heim.pfad() / "cache";
    const Umgebungswert cache_wert("XDG_CACHE_HOME", cache.string());
    auto gut = test::sprechwerk({"--selftest"});
    EXPECT_EQ(gut.status, 0) << gut.fehler;
    EXPECT_EQ(rechte(cache), 0700u);
    EXPECT_EQ(eigene_reste(cache), std::vector<std::string>{});

    fs::remove(cache);
    datei_schreiben(cache, "kein Ordner");
    auto l = test::sprechwerk({"--selftest"});
    EXPECT_EQ(l.status, 1);
    EXPECT_TRUE(l.fehler.starts_with("Selbsttest abgebrochen: ")) << l.fehler;
    EXPECT_EQ(l.aus.find("Selbsttest ok"), std::string::npos);
    bestand.unberuehrt();
}

TEST(Hilfe, NenntJedeOptionDieDateienUndDasProtokoll) {
    test::TempHeim heim;
    for (const char* wort : {"--help", "-h"}) {
        auto l = test::sprechwerk({wort});
        EXPECT_EQ(l.status, 0);
        for (const char* o : {"--selftest", "--kosten", "--pegel ", "--pegeltest", "--oberflaeche", "--nachreichen",
                              "--version"})
            EXPECT_NE(l.aus.find(o), std::string::npos) << o;
        EXPECT_NE(l.aus.find((DATEN() / "einstellungen.json").string()), std::string::npos) << l.aus;
        EXPECT_NE(l.aus.find((DATEN() / "verbrauch.tsv").string()), std::string::npos);
        EXPECT_NE(l.aus.find((DATEN() / "unerledigt").string()), std::string::npos);
        EXPECT_NE(l.aus.find("Protokoll: " + (heim.pfad() / ".local/state/Orvane/Orvane.log").string()),
                  std::string::npos);
    }
    auto v = test::sprechwerk({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_TRUE(v.aus.starts_with("sprechwerk ") && v.aus.size() > 12 && v.aus.find('\n') == v.aus.size() - 1)
        << v.aus;
    // The modes keep their places before these words.
    auto k = test::sprechwerk({"--help", "--kosten"});
    EXPECT_EQ(k.status, 1);
    EXPECT_EQ(k.fehler, "Noch nichts diktiert.\n");
}

}  // namespace
}  // namespace orvane
