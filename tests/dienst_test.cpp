#include "basis/konfig.hpp"
#include "service/dienst.hpp"
#include "service/leitung.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::Schritt;
using test::Testdienst;

using test::ausgabe_von;

using test::antwort;

class Dienst : public testing::Test {
protected:
    void SetUp() override {
        leitung_vertrauen_ersetzen(Testdienst::ca_datei());
        if (auto alt = _leitung_tauschen(std::nullopt)) alt->verbindung->schliessen();
        aufnahme = heim.pfad() / "sprechwerk-1700000000000.m4a";
        test::datei_schreiben(aufnahme, std::string("\x00\x00\x00\x20" "ftypM4A \xff\x01", 14));
    }
    void TearDown() override { leitung_vertrauen_ersetzen({}); }

    test::TempHeim heim;
    Testdienst dienst;
    fs::path aufnahme;
};

TEST_F(Dienst, SechsKoepfeMitRohenUtf8BytesHinterDenDreiDesTransports) {
    const fs::path echt = test::sprachaufnahme("Bitte schreibe das auf.", heim.pfad() / "echt.m4a");
    konfig_aendern("fachwoerter", Wert::array({"Füllwörter", "Redoded Digital", "Payment", "Payment"}));
    ueber_server(echt, dienst.adresse() + "/orvane/", "geheim", true, "  Sei knapp.\nBitte.\r  ", "");
    const auto a = dienst.anfragen().at(0);
    EXPECT_EQ(a.zeile, "POST /orvane/v1/sprechwerk HTTP/1.1");
    EXPECT_EQ(a.kopf_roh, "Host: localhost:" + std::to_string(dienst.port()) +
                              "\r\nAccept-Encoding: identity\r\nContent-Length: " +
                              std::to_string(fs::file_size(echt)) +
                              "\r\nAuthorization: Bearer geheim\r\nContent-Type: audio/mp4\r\nX-Aufraeumen: 1"
                              "\r\nX-Sprache: auto\r\nX-Fachwoerter: F\xc3\xbcllw\xc3\xb6rter,Redoded,Digital,Payment"
                              "\r\nX-Stil: Sei knapp. Bitte.");
    EXPECT_EQ(a.koerper, test::datei_lesen(echt));
    EXPECT_EQ(a.kopf_wert("Transfer-Encoding"), "");
}

TEST_F(Dienst, LeereWerteGehenAlsLeereKoepfe) {
    ueber_server(aufnahme, dienst.adresse(), "t", false, "", "de");
    const auto a = dienst.anfragen().at(0);
    EXPECT_NE(a.kopf_roh.find("\r\nX-Aufraeumen: 0\r\nX-Sprache: de\r\nX-Fachwoerter: \r\nX-Stil: "), std::string::npos)
        << a.kopf_roh;
    EXPECT_TRUE(a.kopf_roh.ends_with("X-Stil: "));
}

TEST_F(Dienst, WagenruecklaufImStilWirdZumLeerzeichenWieDerZeilenvorschub) {
    const std::pair<std::string, std::string> faelle[] = {
        {"a\rb", "a b"},
        {"Sei knapp.\r\nBitte.\r\n", "Sei knapp.  Bitte."},
    };
    for (const auto& [stil, kopf] : faelle) {
        ueber_server(aufnahme, dienst.adresse(), "t", true, stil, "de");
        EXPECT_EQ(dienst.letzte().kopf_wert("X-Stil"), kopf);
    }
    EXPECT_EQ(dienst.anfragen().size(), std::size(faelle));
}

struct AntwortFall {
    const char* koerper;
    std::string text;
    double sekunden;
    std::optional<long long> ein, aus;
    double dienst_sek;
};

TEST_F(Dienst, AntwortWirdZuDenVierWertenDesDiktats) {
    const AntwortFall faelle[] = {
        {R"({"text": "Der Text.", "sekunden": 9, "token_ein": 40, "token_aus": 12})", "Der Text.", 9, 40, 12, 0.0},
        {R"({"text": "a", "sekunden": 9.7, "stt_ms": 1000, "aufraeum_ms": 200})", "a", 9.7, {}, {}, 1.2},
        {R"({"text": "b", "token_ein": null, "stt_ms": null, "warte_ms": 300, "neu": [1]})", "b", 0, {}, {}, 0.3},
        {R"({"sekunden": 4})", "", 4, {}, {}, 0.0},
        {R"({"text": 5, "sekunden": "viel", "token_ein": "3"})", "", 0, {}, {}, 0.0},
    };
    for (const auto& f : faelle) {
        dienst.folge({antwort(f.koerper)});
        const Diktat d = ueber_server(aufnahme, dienst.adresse(), "t");
        EXPECT_EQ(d.text, f.text) << f.koerper;
        EXPECT_DOUBLE_EQ(d.sekunden, f.sekunden) << f.koerper;
        EXPECT_EQ(d.nutzung.prompt_tokens, f.ein) << f.koerper;
        EXPECT_EQ(d.nutzung.completion_tokens, f.aus) << f.koerper;
        EXPECT_NEAR(d.dienst_sek, f.dienst_sek, 1e-12) << f.koerper;
    }
}

TEST_F(Dienst, RohgrundWirdGemeldetUndDerTextTrotzdemGeliefert) {
    dienst.folge({antwort(R"({"text": "roh", "roh_grund": "Zeitüberschreitung"})")});
    Diktat d;
    const std::string aus = ausgabe_von([&] { d = ueber_server(aufnahme, dienst.adresse(), "t"); });
    EXPECT_EQ(aus, "Aufräumen ausgefallen (Zeitüberschreitung) — der Text kommt roh.\n");
    EXPECT_EQ(d.text, "roh");
}

TEST_F(Dienst, AntwortOhneObjektScheitert) {
    dienst.folge({antwort("[1, 2]"), antwort("\"Text\""), antwort("kein JSON")});
    EXPECT_THROW(ueber_server(aufnahme, dienst.adresse(), "t"), std::runtime_error);
    EXPECT_THROW(ueber_server(aufnahme, dienst.adresse(), "t"), std::runtime_error);
    EXPECT_THROW(ueber_server(aufnahme, dienst.adresse(), "t"), JsonFehler);
}

TEST_F(Dienst, UnlesbareAufnahmeScheitertVorDemSenden) {
    EXPECT_THROW(ueber_server(heim.pfad() / "fehlt.m4a", dienst.adresse(), "t"), std::runtime_error);
    EXPECT_EQ(dienst.verbindungen(), 0);
}

TEST_F(Dienst, FachwoerterWerdenEinzelneWoerterOhneDoppelteHoechstens100) {
    const std::pair<Wert, std::vector<std::string>> faelle[] = {
        {Wert::array({"Redoded Digital", "Payment", "Payment"}), {"Redoded", "Digital", "Payment"}},
        {Wert::array({"a,  b,,c ,", "\tb  d\n", "payment", "Payment"}), {"a", "b", "c", "d", "payment", "Payment"}},
        {Wert::array(), {}},
    };
    for (const auto& [eintraege, woerter] : faelle) {
        konfig_aendern("fachwoerter", eintraege);
        EXPECT_EQ(_bias_woerter(), woerter) << eintraege.dump();
    }
    Wert viele = Wert::array();
    for (int i = 0; i < 130; ++i) viele.push_back("w" + std::to_string(i) + " w" + std::to_string(i));
    konfig_aendern("fachwoerter", viele);
    const auto w = _bias_woerter();
    ASSERT_EQ(w.size(), 100u);
    EXPECT_EQ(w.front(), "w0");
    EXPECT_EQ(w.back(), "w99");
}

TEST_F(Dienst, SechzigtausendFachwoerterErgebenDieErstenHundert) {
    // Distinct words, then the same words again: the early ones win, the order holds.
    Wert viele = Wert::array();
    for (int i = 0; i < 30000; ++i) viele.push_back("f" + std::to_string(i % 150) + ",x" + std::to_string(i));
    for (int i = 0; i < 30000; ++i) viele.push_back("x" + std::to_string(i));
    konfig_aendern("fachwoerter", viele);
    const auto w = _bias_woerter();
    ASSERT_EQ(w.size(), 100u);
    EXPECT_EQ(w[0], "f0");
    EXPECT_EQ(w[1], "x0");
    EXPECT_EQ(w[99], "x49");
}

TEST_F(Dienst, ZahlenNachVerbrauchSpiegeltSchalterUndGrenzeInCent) {
    const std::pair<Wert, std::string> faelle[] = {
        {{{"payg", true}, {"payg_limit_eur", 10.0}}, R"({"an": true, "grenze_cent": 1000})"},
        {{{"payg", false}, {"payg_limit_eur", 12.5}}, R"({"an": false, "grenze_cent": 1250})"},
        {{{"payg", 1}, {"payg_limit_eur", 0.125}}, R"({"an": true, "grenze_cent": 12})"},
        {{{"payg_limit_eur", 0.285}}, R"({"an": false, "grenze_cent": 28})"},
        {{{"payg", "ja"}, {"payg_limit_eur", nullptr}}, R"({"an": true, "grenze_cent": 0})"},
        {Wert::object(), R"({"an": false, "grenze_cent": 0})"},
    };
    dienst.sonst(antwort(R"({"ok": true})"));
    for (const auto& [teil, koerper] : faelle) {
        Wert k = teil;
        k["server"] = " " + dienst.adresse() + "/orvane/ ";
        k["server_token"] = "tok";
        const auto antwort = payg_spiegeln(k);
        ASSERT_TRUE(antwort.has_value());
        EXPECT_EQ((*antwort)["ok"], true);
        const auto a = dienst.anfragen().back();
        EXPECT_EQ(a.koerper, koerper);
        EXPECT_EQ(a.zeile, "POST /orvane/v1/payg HTTP/1.1");
        EXPECT_EQ(a.kopf_wert("Authorization"), "Bearer tok");
        EXPECT_EQ(a.kopf_wert("Content-Type"), "application/json");
    }
}

TEST_F(Dienst, ZahlenNachVerbrauchOhneZugangSendetNichts) {
    for (const auto& [server, token] : std::vector<std::pair<std::string, std::string>>{
             {"", "t"}, {dienst.adresse(), "  "}, {"   ", "t"}}) {
        EXPECT_FALSE(payg_spiegeln({{"server", server}, {"server_token", token}, {"payg", true}}).has_value());
    }
    EXPECT_FALSE(payg_spiegeln(Wert::object()).has_value());
    EXPECT_EQ(dienst.verbindungen(), 0);
}

TEST_F(Dienst, ZahlenNachVerbrauchMeldetFehlerstatus) {
    dienst.folge({antwort("{}", 500)});
    EXPECT_THROW(payg_spiegeln({{"server", dienst.adresse()}, {"server_token", "t"}}), HttpFehler);
    EXPECT_EQ(dienst.anfragen().size(), 1u);  // never repeated
}

TEST_F(Dienst, KontingentOhneZugangIstNichtEingerichtet) {
    konfig_aendern("server", dienst.adresse());
    EXPECT_EQ(_dienst().dump(), R"({"erreichbar":false,"grund":"nicht eingerichtet"})");
    EXPECT_EQ(dienst.verbindungen(), 0);
}

TEST_F(Dienst, KontingentReichtDieFelderDesDienstesDurch) {
    konfig_aendern("server", dienst.adresse() + "/orvane/");
    konfig_aendern("server_token", "tok");
    dienst.folge({antwort(R"({"minuten": 600, "genutzt": 12.5, "plan": "Team"})"),
                  antwort(R"({"plan": "x", "erreichbar": false})")});
    EXPECT_EQ(_dienst().dump(), R"({"erreichbar":true,"minuten":600,"genutzt":12.5,"plan":"Team"})");
    EXPECT_EQ(_dienst().dump(), R"({"erreichbar":false,"plan":"x"})");
    const auto a = dienst.anfragen().at(0);
    EXPECT_EQ(a.zeile, "GET /orvane/v1/kontingent HTTP/1.1");
    EXPECT_EQ(a.kopf_wert("Authorization"), "Bearer tok");
}

TEST_F(Dienst, KontingentFehlerWerdenZumGrund) {
    konfig_aendern("server_token", "tok");
    konfig_aendern("server", dienst.adresse());
    dienst.folge({antwort("{}", 403), antwort("[]"), antwort("kaputt")});
    EXPECT_EQ(_dienst().dump(), R"({"erreichbar":false,"grund":"Forbidden"})");
    EXPECT_EQ(_dienst()["erreichbar"], false);
    EXPECT_EQ(_dienst()["erreichbar"], false);

    konfig_aendern("server", "http://127.0.0.1:" + std::to_string(test::freier_port()));
    EXPECT_EQ(_dienst().dump(), R"({"erreichbar":false,"grund":"Verbindung abgelehnt"})");
}

// The settings page asks for the status every few seconds, from every open page: the service hears
// one request per time span and set of settings, however many ask at once.
TEST_F(Dienst, KontingentWirdGemerktUndGleichzeitigeFragenTeilenEineAnfrage) {
    konfig_aendern("server", dienst.adresse());
    konfig_aendern("server_token", "tok");
    Schritt langsam = antwort(R"({"minuten": 1})");
    langsam.verzoegerung = 0.3;
    Schritt zweite = antwort(R"({"minuten": 2})");
    zweite.verzoegerung = 0.3;
    dienst.folge({langsam, zweite, antwort(R"({"minuten": 3})")});
    std::vector<std::thread> fragen;
    std::vector<Wert> antworten(20);
    for (std::size_t i = 0; i < antworten.size(); ++i)
        fragen.emplace_back([&, i] { antworten[i] = dienst_gemerkt(); });
    for (auto& f : fragen) f.join();
    for (const auto& a : antworten) EXPECT_EQ(a.dump(), R"({"erreichbar":true,"minuten":1})");
    EXPECT_EQ(dienst.anfragen().size(), 1u);
    EXPECT_EQ(dienst_gemerkt()["minuten"], 1);
    EXPECT_EQ(dienst.anfragen().size(), 1u) << "within its time the status is kept";

    // Once it is old, the next poll asks again; while that request runs, others get the last answer.
    std::thread auffrischen([] { EXPECT_EQ(dienst_gemerkt(std::chrono::seconds(0))["minuten"], 2); });
    while (dienst.anfragen().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(dienst_gemerkt(std::chrono::seconds(0))["minuten"], 1);
    auffrischen.join();
    EXPECT_EQ(dienst_gemerkt()["minuten"], 2);
    EXPECT_EQ(dienst.anfragen().size(), 2u);

    // Other access is another status: asked at once.
    konfig_aendern("server_token", "anderer");
    EXPECT_EQ(dienst_gemerkt()["minuten"], 3);
    ASSERT_EQ(dienst.anfragen().size(), 3u);
    EXPECT_EQ(dienst.anfragen()[2].kopf_wert("Authorization"), "Bearer anderer");
}

}  // namespace
}  // namespace orvane
