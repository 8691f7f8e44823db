// The microphone choice against a real sound server: the inputs the page lists, the live level of
// a chosen one, and a recording from it, or from the default one when it is gone.
#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "dictation/sprechwerk.hpp"
#include "fenster/pegelwache.hpp"
#include "fenster/steuerung.hpp"
#include "plattform/recorder.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

namespace orvane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int PORT = 4711;
constexpr const char* SCHLUESSEL = "probe";

// The sound server's number of an input, from `pactl list short sources`; empty when absent.
std::string quellen_nummer(const std::string& name) {
    std::istringstream zeilen(test::ausfuehren({"pactl", "list", "short", "sources"}, 10).aus);
    for (std::string z; std::getline(zeilen, z);) {
        std::istringstream teile(z);
        std::string nummer, n;
        teile >> nummer >> n;
        if (n == name) return nummer;
    }
    return "";
}

// The inputs that programs record from, one number per recording stream (the remapping modules'
// own streams left out).
std::vector<std::string> aufnahme_quellen() {
    std::vector<std::string> aus;
    std::istringstream zeilen(test::ausfuehren({"pactl", "list", "short", "source-outputs"}, 10).aus);
    for (std::string z; std::getline(zeilen, z);) {
        std::istringstream teile(z);
        std::string nummer, quelle, kunde, treiber;
        if (teile >> nummer >> quelle >> kunde >> treiber && treiber == "protocol-native.c") aus.push_back(quelle);
    }
    return aus;
}

class Mikrofon : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The test adds inputs to the sound server: a desktop of its own.
        test::eigener_desktop();
        test::ton_server();
        // A microphone (no monitor) that hears the output "zweit", and one that hears the default
        // output "stumm", where the speech is played.
        ASSERT_EQ(test::ausfuehren({"pactl", "load-module", "module-null-sink", "sink_name=zweit"}).status, 0);
        for (const auto& [name, herr, beschreibung] :
             {std::tuple{"still_mikro", "zweit.monitor", "Stilles Mikrofon"}, {"sprech_mikro", "stumm.monitor", "Sprechendes Mikrofon"}})
            ASSERT_EQ(test::ausfuehren({"pactl", "load-module", "module-remap-source", std::string("master=") + herr,
                                        std::string("source_name=") + name,
                                        std::string("source_properties=\"device.description='") + beschreibung + "'\""})
                          .status,
                      0);
    }

    Wert fragen(const std::string& ziel) {
        Anfrage a{"GET", ziel + (ziel.find('?') == std::string::npos ? "?t=" : "&t=") + SCHLUESSEL,
                  {{"Host", "127.0.0.1:" + std::to_string(PORT)}}, ""};
        const Steuerantwort antwort = steuerung.beantworten(a);
        EXPECT_EQ(antwort.status, 200) << antwort.koerper;
        return json_lesen(antwort.koerper);
    }

    test::TempHeim heim;
    Steuerung steuerung{PORT, SCHLUESSEL};
};

TEST_F(Mikrofon, ListeNenntDieEingaengeMitBeschreibungUndDieMonitoreZuletzt) {
    konfig_aendern("mikrofon", "sprech_mikro");
    Wert m = fragen("/api/mikrofone");
    EXPECT_EQ(m["gewaehlt"], "sprech_mikro");
    EXPECT_EQ(m["fehlt"], false);
    EXPECT_EQ(m["standard"], "stumm.monitor");
    std::vector<std::string> namen;
    bool monitor_gesehen = false;
    for (const auto& q : m["quellen"]) {
        namen.push_back(q["name"]);
        // Every monitor of an output stands behind every microphone.
        if (q["monitor"] == true) monitor_gesehen = true;
        else EXPECT_FALSE(monitor_gesehen) << json_zeile(m);
        if (q["name"] == "sprech_mikro") {
            EXPECT_EQ(q["beschreibung"], "Sprechendes Mikrofon");
        }
        if (q["name"] == "zweit.monitor") {
            EXPECT_EQ(q["monitor"], true);
        }
    }
    for (const char* n : {"still_mikro", "sprech_mikro", "stumm.monitor", "zweit.monitor"})
        EXPECT_NE(std::find(namen.begin(), namen.end(), n), namen.end()) << n << " fehlt in " << json_zeile(m);

    konfig_aendern("mikrofon", "ausgesteckt");
    m = fragen("/api/mikrofone");
    EXPECT_EQ(m["gewaehlt"], "ausgesteckt");
    EXPECT_EQ(m["fehlt"], true);
}

TEST_F(Mikrofon, LivePegelFolgtDemGewaehltenEingangUndEndetOhneAbfrage) {
    const fs::path sprache = test::sprache_wav("Eins, zwei, drei. Ist das Mikrofon an? Man hört mich gut.", heim.pfad());
    const auto spitze = [&](const std::string& ziel) {
        double hoechst = 0.0;
        auto fertig = std::async(std::launch::async, [&] { test::abspielen(sprache); });
        while (fertig.wait_for(250ms) != std::future_status::ready) {
            const Wert w = fragen(ziel);
            EXPECT_FALSE(w.contains("fehler")) << json_zeile(w);
            hoechst = std::max(hoechst, w["pegel"].get<double>());
        }
        fertig.get();
        return hoechst;
    };
    // The setting names the input when the poll does not.
    konfig_aendern("mikrofon", "sprech_mikro");
    EXPECT_EQ(fragen("/api/pegel-live")["quelle"], "sprech_mikro");
    EXPECT_GT(spitze("/api/pegel-live"), 0.4);
    const std::vector<std::string> stroeme = aufnahme_quellen();
    ASSERT_EQ(stroeme.size(), 1u);
    EXPECT_EQ(stroeme[0], quellen_nummer("sprech_mikro"));
    // Another input named by the poll: the meter moves there and hears nothing of the speech.
    EXPECT_EQ(fragen("/api/pegel-live?quelle=still_mikro")["quelle"], "still_mikro");
    EXPECT_LT(spitze("/api/pegel-live?quelle=still_mikro"), 0.05);
    EXPECT_EQ(aufnahme_quellen(), std::vector<std::string>{quellen_nummer("still_mikro")});
    // A missing input measures the default one and says so by an empty name.
    EXPECT_EQ(fragen("/api/pegel-live?quelle=ausgesteckt")["quelle"], "");
    // Without polls the meter ends after its run-on time, and nothing was written.
    EXPECT_TRUE(test::warten_bis(PEGEL_NACHLAUF.count() / 1000.0 + 3, [] { return aufnahme_quellen().empty(); }));
    std::error_code ec;
    EXPECT_FALSE(fs::exists(AUFNAHMEN(), ec) && !fs::is_empty(AUFNAHMEN(), ec));
}

TEST_F(Mikrofon, AufnahmeNimmtDasGewaehlteOderOhneEsDenStandardMitEinerZeile) {
    struct Fall {
        const char* mikrofon;
        const char* quelle;  // the input the recording is connected to
        const char* zeile;
    };
    const Fall faelle[] = {
        {"still_mikro", "still_mikro", ""},
        {"", "stumm.monitor", ""},
        {"ausgesteckt", "stumm.monitor",
         "Das gewählte Mikrofon „ausgesteckt\" ist nicht da — die Aufnahme kommt vom Standard-Eingang.\n"},
    };
    for (const auto& f : faelle) {
        konfig_aendern("mikrofon", f.mikrofon);
        testing::internal::CaptureStdout();
        auto r = recorder_starten(heim.pfad() / "a.m4a");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), f.zeile) << f.mikrofon;
        ASSERT_TRUE(r) << f.mikrofon;
        EXPECT_TRUE(test::warten_bis(5, [&] { return r->currentTime() > 0.0; })) << f.mikrofon;
        EXPECT_EQ(aufnahme_quellen(), std::vector<std::string>{quellen_nummer(f.quelle)}) << f.mikrofon;
        r->stop();
    }
}

}  // namespace
}  // namespace orvane
