// A full disk, as a file size limit stands in for it here (root ignores permissions, and no test
// may fill a real disk): the page's save says why and the stored settings stay as they were.
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "fenster/steuerung.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace orvane
