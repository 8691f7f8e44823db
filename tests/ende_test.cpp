// The end of the running service: network steps that still wait are cut short, and the control
// server ends with its connections, whatever they are doing.
#include "basis/c_griff.hpp"
#include "fenster/steuerung.hpp"
#include "service/leitung.hpp"
#include "tests/hilfe/steuerverbindung.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace orvane {
namespace {

using test::Schritt;
using test::Testdienst;
using namespace std::chrono_literals;

class Leitungsende : public testing::Test {
protected:
    void SetUp() override { leitung_vertrauen_ersetzen(Testdienst::ca_datei()); }
    void TearDown() override {
        _leitungen_zulassen();
        leitung_vertrauen_ersetzen({});
    }
    test::TempHeim heim;
};

enum class Ausgang { antwort, abgebrochen, anderer_fehler };

Ausgang ausgang_von(const std::function<void()>& f) {
    try {
        f();
        return Ausgang::antwort;
    } catch (const Abgebrochen&) {
        return Ausgang::abgebrochen;
    } catch (const std::exception&) {
        return Ausgang::anderer_fehler;
    }
}

// Whatever the request is waiting for when the program ends, it ends with Abgebrochen, and the
// service sees no further attempt.
TEST_F(Leitungsende, WartenderSchrittEndetSofortMitAbgebrochen) {
    Schritt langsam;
    langsam.verzoegerung = 30;
    Schritt unvollstaendig;
    unvollstaendig.art = Schritt::Art::stocken;
    unvollstaendig.verzoegerung = 30;
    Schritt dienst_aus;
    dienst_aus.status = 503;
    Schritt danach;
    danach.koerper = R"({"text": "zu spät"})";
    const struct {
        const char* name;
        std::vector<Schritt> folge;
    } faelle[] = {
        {"auf die Antwort", {langsam}},
        {"beim Senden", {unvollstaendig}},
        {"in der Pause vor dem zweiten Versuch", {dienst_aus, danach}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        Testdienst dienst;
        dienst.folge(f.folge);
        auto ergebnis = std::async(std::launch::async, [&] {
            return ausgang_von([&] { _ueber_leitung(dienst.adresse(), "/v1/sprechwerk", std::string(1 << 20, 'x'), {}); });
        });
        ASSERT_TRUE(test::warten_bis(10, [&] { return !dienst.anfragen().empty(); }));
        leitungen_abbrechen();
        EXPECT_EQ(ergebnis.get(), Ausgang::abgebrochen);
        EXPECT_EQ(dienst.anfragen().size(), 1u);
        _leitungen_zulassen();
    }
}

// After the end no connection opens; the tests' way back makes the network usable again.
TEST_F(Leitungsende, NachDemEndeOeffnetSichKeineVerbindungMehr) {
    Testdienst dienst;
    Schritt ok;
    ok.koerper = R"({"text": "da"})";
    dienst.folge({ok});
    leitungen_abbrechen();
    EXPECT_EQ(ausgang_von([&] { leitung_oeffnen(dienst.adresse(), 5s); }), Ausgang::abgebrochen);
    EXPECT_TRUE(dienst.anfragen().empty());
    _leitungen_zulassen();
    Wert w;
    EXPECT_EQ(ausgang_von([&] { w = _ueber_leitung(dienst.adresse(), "/v1/sprechwerk", "x", {}); }), Ausgang::antwort);
    EXPECT_EQ(w["text"], "da");
}

// Idle connections cost no thread: beyond the limit further ones are closed at once, the server
// answers again once they go, and it ends with idle connections still open.
TEST(Steuerdienstende, VerbindungenUeberDerGrenzeWerdenSofortGeschlossen) {
    test::TempHeim heim;
    auto server = steuerserver_starten();
    const int port = server->port();
    std::vector<Fd> still;
    for (int i = 0; i < VERBINDUNGEN_HOECHSTENS; ++i) still.push_back(test::verbinden(port));
    // The server has taken them all in once a connection over the limit is turned away.
    Fd zuviel = test::verbinden(port);
    ASSERT_TRUE(zuviel);
    EXPECT_TRUE(test::geschlossen(zuviel, 3000));
    for (const Fd& s : still) EXPECT_FALSE(test::geschlossen(s, 0));
    still.resize(VERBINDUNGEN_HOECHSTENS / 2);
    std::string antwort;
    ASSERT_TRUE(test::warten_bis(5, [&] {
        return (antwort = test::gesund_fragen(port)).find("\"sprechwerk\"") != std::string::npos;
    }))
        << antwort;
    server.reset();
    for (const Fd& s : still) EXPECT_TRUE(test::geschlossen(s, 1000));
}

}  // namespace
}  // namespace orvane
