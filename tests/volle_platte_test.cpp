// A full disk, as a file size limit stands in for it here (root ignores permissions, and no test
// may fill a real disk): the page's save says why and the stored settings stay as they were, and
// a recording that cannot be kept stays for the next start.
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "fenster/steuerung.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane {
namespace {
namespace fs = std::filesystem;

// Files may grow to `grenze` bytes while it lives.
class Dateigrenze {
public:
    explicit Dateigrenze(rlim_t grenze) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &alt_);
        rlimit eng = alt_;
        eng.rlim_cur = grenze;
        ::setrlimit(RLIMIT_FSIZE, &eng);
    }
    ~Dateigrenze() {
        ::setrlimit(RLIMIT_FSIZE, &alt_);
        std::signal(SIGXFSZ, signal_);
    }
    Dateigrenze(const Dateigrenze&) = delete;
    Dateigrenze& operator=(const Dateigrenze&) = delete;

private:
    rlimit alt_{};
    void (*signal_)(int);
};

TEST(VollePlatte, SpeichernDerSeiteNenntDenGrundUndLaesstDieDatei) {
    test::TempHeim heim;
    konfig_speichern(Wert{{"server", "https://dienst.example"}, {"server_token", "geheim"}});
    const std::string vorher = test::datei_lesen(KONFIG());
    const Steuerung s(4711, "tok");
    Anfrage a;
    a.methode = "POST";
    a.ziel = "/api/einstellungen?t=tok";
    a.kopf = {{"Host", "127.0.0.1:4711"}, {"Content-Type", "application/json"}};
    a.koerper = json_schreiben(Wert{{"server", "https://dienst.example"}, {"server_token", "geheim"},
                                    {"stil", std::string(300, 'x')}});
    Steuerantwort r;
    {
        Dateigrenze grenze(64);
        r = s.beantworten(a);
    }
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.koerper.find("Einstellungen ließen sich nicht speichern: "), std::string::npos) << r.koerper;
    EXPECT_EQ(test::datei_lesen(KONFIG()), vorher);
    EXPECT_FALSE(fs::exists(DATEN() / "einstellungen.json.neu"));
}

// The dictation service started where no display answers: it keeps what an earlier run left
// behind, then ends for want of a keyboard. `vorne` goes before the program (a size limit).
test::Lauf start_ohne_anzeige(std::vector<std::string> vorne = {}) {
    vorne.push_back(SPRECHWERK_BIN);
    std::string anzeige, wayland;
    if (const char* d = std::getenv("DISPLAY")) anzeige = d;
    if (const char* w = std::getenv("WAYLAND_DISPLAY")) wayland = w;
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const auto l = test::ausfuehren(vorne, 30);
    if (!anzeige.empty()) ::setenv("DISPLAY", anzeige.c_str(), 1);
    if (!wayland.empty()) ::setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    return l;
}

// A recording that cannot be kept where it belongs (its final form cannot be written on a full
// disk, or the pending folder cannot be made) stays where it is, whole, with nothing half-written
// beside it; the next start that can keep it does.
TEST(VollePlatte, AufnahmeDieNichtAufgehobenWerdenKannBleibtFuerDenNaechstenStart) {
    struct Fall {
        const char* name;
        std::vector<std::string> vorne;   // before the program
        bool ordner_versperrt;            // a file where the pending folder belongs
        const char* zeile;
    };
    const Fall faelle[] = {
        {"Datei zu groß", {"prlimit", "--fsize=4096"}, false,
         "Aufnahme sprechwerk-1700000000000.m4a bleibt bis zum nächsten Start liegen ("},
        {"Ordner versperrt", {}, true, "Aufnahme ließ sich nicht aufheben ("},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        test::TempHeim heim;
        konfig_speichern(Wert{{"server", "http://127.0.0.1:9"}, {"server_token", "t"}});
        fs::create_directories(AUFNAHMEN());
        const fs::path aufnahme =
            test::sprachaufnahme("Guten Morgen, das ist ein Diktat.", AUFNAHMEN() / "sprechwerk-1700000000000.m4a");
        ASSERT_GT(fs::file_size(aufnahme), 4096u);
        if (f.ordner_versperrt) test::datei_schreiben(UNERLEDIGT(), "versperrt");

        const auto erst = start_ohne_anzeige(f.vorne);
        EXPECT_NE(erst.aus.find(f.zeile), std::string::npos) << erst.aus << erst.fehler;
        std::vector<std::string> liegen;
        for (const auto& e : fs::directory_iterator(AUFNAHMEN())) liegen.push_back(e.path().filename().string());
        EXPECT_EQ(liegen, std::vector<std::string>{"sprechwerk-1700000000000.m4a"}) << "nothing half-written beside it";
        const auto dauer = test::ausfuehren({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                             "csv=p=0", aufnahme.string()});
        EXPECT_GT(std::atof(dauer.aus.c_str()), 1.0) << "whole and readable: " << dauer.fehler;

        fs::remove(UNERLEDIGT());
        const auto danach = start_ohne_anzeige();
        EXPECT_NE(danach.aus.find("Aufnahme aufgehoben: sprechwerk-1700000000000.m4a\n"), std::string::npos)
            << danach.aus << danach.fehler;
        EXPECT_TRUE(fs::is_empty(AUFNAHMEN()));
        EXPECT_TRUE(fs::exists(UNERLEDIGT() / "sprechwerk-1700000000000.m4a"));
    }
}

}  // namespace
}  // namespace orvane
