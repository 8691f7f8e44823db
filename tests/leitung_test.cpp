#include "basis/konfig.hpp"
#include "service/dienst.hpp"
#include "service/leitung.hpp"
#include "service/utf8.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <tuple>

namespace orvane {
namespace {

using test::Schritt;
using test::Testdienst;
using Art = Schritt::Art;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A connection that counts its closes, so that every path can be checked for exactly one.
struct Zaehler {
    std::atomic<int> geoeffnet{0}, geschlossen{0}, doppelt{0};
};

class Gezaehlt final : public Verbindung {
public:
    Gezaehlt(VerbindungZeiger innen, Zaehler& z) : innen_(std::move(innen)), z_(z) {}
    void senden(const std::string& m, const std::string& ziel, const std::string& k, const Kopf& kopf) override {
        innen_->senden(m, ziel, k, kopf);
    }
    Antwort lesen() override { return innen_->lesen(); }
    bool offen() override { return innen_->offen(); }
    void schliessen() override {
        if (zu_++) ++z_.doppelt;
        ++z_.geschlossen;
        innen_->schliessen();
    }

private:
    VerbindungZeiger innen_;
    Zaehler& z_;
    int zu_ = 0;
};

using test::freier_port;

using test::ausgabe_von;

int vorkommen(const std::string& text, const std::string& teil) {
    int n = 0;
    for (auto p = text.find(teil); p != std::string::npos; p = text.find(teil, p + 1)) ++n;
    return n;
}

class Leitung : public testing::Test {
protected:
    void SetUp() override {
        leitung_vertrauen_ersetzen(Testdienst::ca_datei());
        // The tables count attempts, not how long they pause between them.
        leitung_pause_ersetzen(0.01);
        leeren();
        _leitung_neu_ersetzen([this](const std::string& adresse) -> VerbindungZeiger {
            ++z.geoeffnet;
            return std::make_unique<Gezaehlt>(leitung_oeffnen(adresse, leitung_zeitlimit()), z);
        });
    }
    void TearDown() override {
        leeren();
        _leitung_neu_ersetzen({});
        leitung_zeitlimit_ersetzen(45s);
        leitung_pause_ersetzen(0.5);
        leitung_vertrauen_ersetzen({});
    }
    static void leeren() {
        if (auto alt = _leitung_tauschen(std::nullopt)) alt->verbindung->schliessen();
    }
    static void parken(const std::string& adresse, double alter = 0.0) {
        _leitung_tauschen(Geparkt{_leitung_neu(adresse), adresse, monoton() - alter});
    }
    static bool geparkt() {
        std::lock_guard lock(_leitung_schloss());
        return _leitung().has_value();
    }

    test::TempHeim heim;
    Zaehler z;
};

enum class Ausgang { antwort, netz, zeitlimit, http, json, keine_antwort };

Ausgang ausgang_von(const std::function<void()>& f, int* status = nullptr) {
    try {
        f();
        return Ausgang::antwort;
    } catch (const ZEITLIMIT&) {
        return Ausgang::zeitlimit;
    } catch (const NetzFehler&) {
        return Ausgang::netz;
    } catch (const HttpFehler& e) {
        if (status) *status = e.status;
        return Ausgang::http;
    } catch (const JsonFehler&) {
        return Ausgang::json;
    } catch (const std::runtime_error&) {
        return Ausgang::keine_antwort;  // a redirect, a page: named, never taken as the answer
    }
}

struct Fall {
    const char* name;
    bool gewaermt;
    std::vector<Schritt> folge;
    bool gross;            // a body larger than all socket buffers, so that sending takes a while
    bool kurzes_zeitlimit; // KURZES_ZEITLIMIT per blocking step instead of 45 s
    Ausgang ausgang;
    int anfragen;
    int zeilen;            // lines announcing another attempt
    int status = 0;
};

// Short, yet far above a step on loopback, even with a 16 MiB body over TLS on a busy machine.
constexpr auto KURZES_ZEITLIMIT = 400ms;

const Schritt OK{};
Schritt art(Art a, double verzoegerung = 0.0) {
    Schritt s;
    s.art = a;
    s.verzoegerung = verzoegerung;
    return s;
}
Schritt status(int st) {
    Schritt s;
    s.status = st;
    s.koerper = R"({"fehler": "nein"})";
    return s;
}

class Entscheidung : public Leitung, public testing::WithParamInterface<Fall> {
protected:
    // Runs the case with `senden(adresse, koerper)` as the request, and checks the table's outcome.
    void pruefen(const std::function<void(const std::string&, const std::string&)>& senden, const std::string& ziel);
};

void Entscheidung::pruefen(const std::function<void(const std::string&, const std::string&)>& senden,
                           const std::string& ziel) {
    const Fall& f = GetParam();
    Testdienst dienst;
    dienst.folge(f.folge);
    if (f.kurzes_zeitlimit) leitung_zeitlimit_ersetzen(KURZES_ZEITLIMIT);
    if (f.gewaermt) parken(dienst.adresse());
    const std::string koerper(f.gross ? 16u << 20 : 1000u, 'a');
    int st = 0;
    Ausgang a{};
    const std::string aus = ausgabe_von([&] {
        a = ausgang_von([&] { senden(dienst.adresse(), koerper); }, &st);
    });
    EXPECT_EQ(a, f.ausgang);
    EXPECT_EQ(static_cast<int>(dienst.anfragen().size()), f.anfragen);
    for (const auto& anfrage : dienst.anfragen()) EXPECT_EQ(anfrage.zeile, "POST " + ziel + " HTTP/1.1");
    EXPECT_EQ(vorkommen(aus, "noch ein Versuch."), f.zeilen) << aus;
    if (f.ausgang == Ausgang::http) {
        EXPECT_EQ(st, f.status);
    }
    if (f.gewaermt) {
        EXPECT_EQ(dienst.anfragen().at(0).verbindung, 1);  // the parked one carried the first
    }
    EXPECT_FALSE(geparkt());
    EXPECT_EQ(z.geschlossen.load(), z.geoeffnet.load());
    EXPECT_EQ(z.doppelt.load(), 0);
}

TEST_P(Entscheidung, FolgtDerTabelleUndSchliesstJedeVerbindungGenauEinmal) {
    pruefen([](const std::string& adresse, const std::string& koerper) {
        _ueber_leitung(adresse, "/v1/sprechwerk", koerper, {});
    }, "/v1/sprechwerk");
}

// The same table for a dictation sent through the OpenAI-compatible interface.
TEST_P(Entscheidung, GiltEbensoFuerDieOpenaiSchnittstelle) {
    konfig_aendern("schnittstelle", "openai");
    pruefen([this](const std::string& adresse, const std::string& koerper) {
        const fs::path aufnahme = heim.pfad() / "sprechwerk-1.m4a";
        test::datei_schreiben(aufnahme, koerper);
        ueber_server(aufnahme, adresse, "t", true, "", "de");
    }, "/audio/transcriptions");
}

const Fall NETZ_FAELLE[] = {
    Fall{"FrischAbgebrochenBeimSendenDannAntwort", false, {art(Art::abbrechen_beim_empfang), OK}, true, false,
         Ausgang::antwort, 2, 1},
    Fall{"FrischZweimalAbgebrochen", false, {art(Art::abbrechen_beim_empfang), art(Art::abbrechen_beim_empfang)},
         true, false, Ausgang::netz, 2, 1},
    Fall{"GeparktAbgebrochenBeimSenden", true, {art(Art::abbrechen_beim_empfang), OK}, true, false,
         Ausgang::antwort, 2, 1},
    Fall{"FrischZeitlimitBeimSenden", false, {art(Art::stocken, 5), OK}, true, true, Ausgang::antwort, 2, 1},
    Fall{"GeparktZeitlimitBeimSenden", true, {art(Art::stocken, 5), OK}, true, true, Ausgang::antwort, 2, 1},
    // Written whole, then reset: the service may have it, parked connection or not.
    Fall{"GeparktZurueckgesetztNachDemSenden", true, {art(Art::zuruecksetzen), OK}, false, false, Ausgang::netz, 1, 0},
    Fall{"FrischZurueckgesetztNachDemSenden", false, {art(Art::zuruecksetzen)}, false, false, Ausgang::netz, 1, 0},
    Fall{"FrischOhneAntwortGeschlossen", false, {art(Art::schliessen)}, false, false, Ausgang::netz, 1, 0},
    Fall{"FrischZeitlimitNachDemSenden", false, {art(Art::antworten, 5)}, false, true, Ausgang::zeitlimit, 1, 0},
    Fall{"GeparktZeitlimitNachDemSenden", true, {art(Art::antworten, 5)}, false, true, Ausgang::zeitlimit, 1, 0},
    Fall{"LetzterVersuchZeitlimitBeimSenden", false, {art(Art::abbrechen_beim_empfang), art(Art::stocken, 5)},
         true, true, Ausgang::zeitlimit, 2, 1}};

const Fall ANTWORT_FAELLE[] = {
    Fall{"Status429DannAntwort", false, {status(429), OK}, false, false, Ausgang::antwort, 2, 1},
    Fall{"Status500DannAntwort", false, {status(500), OK}, false, false, Ausgang::antwort, 2, 1},
    Fall{"Status502DannAntwort", false, {status(502), OK}, false, false, Ausgang::antwort, 2, 1},
    Fall{"Status504DannAntwort", false, {status(504), OK}, false, false, Ausgang::antwort, 2, 1},
    Fall{"Status503Zweimal", false, {status(503), status(503)}, false, false, Ausgang::http, 2, 1, 503},
    Fall{"Status400", false, {status(400)}, false, false, Ausgang::http, 1, 0, 400},
    Fall{"Status401", true, {status(401)}, false, false, Ausgang::http, 1, 0, 401},
    Fall{"Status413", false, {status(413)}, false, false, Ausgang::http, 1, 0, 413},
    Fall{"Status201", false, {status(201)}, false, false, Ausgang::antwort, 1, 0},
    Fall{"Umleitung302WirdNichtGefolgt", false, {status(302)}, false, false, Ausgang::keine_antwort, 1, 0},
    Fall{"KoerperOhneJson", false, {[] {
             Schritt s;
             s.koerper = "<html>kein JSON</html>";
             return s;
         }()},
         false, false, Ausgang::keine_antwort, 1, 0}};

std::string fallname(const testing::TestParamInfo<Fall>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Netzfehler, Entscheidung, testing::ValuesIn(NETZ_FAELLE), fallname);
INSTANTIATE_TEST_SUITE_P(Antworten, Entscheidung, testing::ValuesIn(ANTWORT_FAELLE), fallname);

// Where a connection can break, over HTTP and HTTPS, fresh and parked: before the request line,
// during the body, after the body before any answer byte, during the answer. A request is sent
// again only where the service cannot have received it whole; once its last byte was written the
// failure reaches the caller marked and saying why it did not go again.
struct Bruch {
    const char* name;
    Art art;
    bool gewaermt;
    bool gross;        // larger than all socket buffers: a break before its end reaches the sender
    Ausgang ausgang;
    int ganze;         // whole bodies the service read
    int zeilen;        // lines announcing another attempt
    bool zeitlimit = false;  // answer after 5 s, with KURZES_ZEITLIMIT per step
};

const Bruch BRUECHE[] = {
    {"VorDerZeile", Art::vor_der_zeile, false, true, Ausgang::antwort, 1, 1},
    // Closed while parked: passed by before anything is written, a new connection carries it.
    {"VorDerZeileGeparkt", Art::vor_der_zeile, true, false, Ausgang::antwort, 1, 0},
    {"ImKoerper", Art::abbrechen_beim_empfang, false, true, Ausgang::antwort, 1, 1},
    {"ImKoerperGeparkt", Art::abbrechen_beim_empfang, true, true, Ausgang::antwort, 1, 1},
    {"NachDemKoerperZurueckgesetzt", Art::zuruecksetzen, false, false, Ausgang::netz, 1, 0},
    {"NachDemKoerperZurueckgesetztGeparkt", Art::zuruecksetzen, true, false, Ausgang::netz, 1, 0},
    {"NachDemKoerperGeschlossen", Art::schliessen, false, false, Ausgang::netz, 1, 0},
    {"NachDemKoerperGeschlossenGeparkt", Art::schliessen, true, false, Ausgang::netz, 1, 0},
    {"NachDemKoerperZeitlimit", Art::antworten, true, false, Ausgang::zeitlimit, 1, 0, true},
    {"InDerAntwort", Art::abbrechen_beim_antworten, false, false, Ausgang::netz, 1, 0},
    {"InDerAntwortGeparkt", Art::abbrechen_beim_antworten, true, false, Ausgang::netz, 1, 0},
    {"InDerAntwortGross", Art::abbrechen_beim_antworten, false, true, Ausgang::netz, 1, 0},
};

class Bruchstelle : public Leitung, public testing::WithParamInterface<std::tuple<Bruch, Testdienst::Art>> {};

TEST_P(Bruchstelle, NurWasDerDienstNichtGanzHatGehtNochEinmal) {
    const auto& [b, art_des_dienstes] = GetParam();
    Testdienst dienst(art_des_dienstes);
    // Before the request line: the fresh connection breaks once the request begins to arrive, the
    // parked one while it lies idle.
    const double warten = b.zeitlimit ? 5.0 : b.art == Art::vor_der_zeile && !b.gewaermt ? 10.0 : 0.0;
    Schritt bruch = art(b.art, warten);
    bruch.koerper = R"({"text": "Diese Antwort kommt nur halb an.", "sekunden": 3})";
    dienst.folge({bruch, OK});
    if (b.zeitlimit) leitung_zeitlimit_ersetzen(KURZES_ZEITLIMIT);
    if (b.gewaermt) {
        parken(dienst.adresse());
        // A break at the start has happened before the request is taken out of the slot.
        if (b.art == Art::vor_der_zeile) {
            ASSERT_TRUE(dienst.warten_auf_beendet(1));
            // The reset has reached this side before the request takes the connection out.
            ASSERT_TRUE(test::warten_bis(5, [] {
                std::lock_guard lock(_leitung_schloss());
                return _leitung() && !_leitung()->verbindung->offen();
            }));
        }
    }
    const std::string koerper(b.gross ? 16u << 20 : 1000u, 'a');
    std::string fehler;
    bool gesendet = false;
    Ausgang a{};
    const std::string aus = ausgabe_von([&] {
        a = ausgang_von([&] {
            try {
                _ueber_leitung(dienst.adresse(), "/v1/sprechwerk", koerper, {});
            } catch (const NetzFehler& e) {
                fehler = e.what();
                gesendet = e.gesendet;
                throw;
            }
        });
    });
    EXPECT_EQ(a, b.ausgang) << fehler;
    const auto anfragen = dienst.anfragen();
    const auto ganze = std::count_if(anfragen.begin(), anfragen.end(), [&](const test::Aufgezeichnet& r) {
        return r.ganz && r.koerper == koerper;
    });
    EXPECT_EQ(ganze, b.ganze) << "whole bodies the service read";
    EXPECT_EQ(vorkommen(aus, "noch ein Versuch."), b.zeilen) << aus;
    const bool vielleicht = b.ausgang != Ausgang::antwort;
    EXPECT_EQ(gesendet, vielleicht);
    if (vielleicht) {
        EXPECT_NE(fehler.find(", nachdem die Anfrage ganz gesendet war — der Dienst hat sie vielleicht erhalten (und "
                              "berechnet), darum ging sie nicht noch einmal los."),
                  std::string::npos)
            << fehler;
    }
    if (b.gewaermt && b.art == Art::vor_der_zeile) {
        EXPECT_EQ(anfragen.at(0).verbindung, 2) << "the closed parked connection carried nothing";
    }
    EXPECT_FALSE(geparkt());
    EXPECT_EQ(z.geschlossen.load(), z.geoeffnet.load());
    EXPECT_EQ(z.doppelt.load(), 0);
}

std::string bruchname(const testing::TestParamInfo<std::tuple<Bruch, Testdienst::Art>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == Testdienst::Art::https ? "Tls" : "Klartext");
}
INSTANTIATE_TEST_SUITE_P(Momente, Bruchstelle,
                         testing::Combine(testing::ValuesIn(BRUECHE),
                                          testing::Values(Testdienst::Art::http, Testdienst::Art::https)),
                         bruchname);

// The same for the OpenAI-compatible interface's single request with a deadline (the connection
// check of the page): after the last byte, the failure says the service may have the request.
TEST_F(Leitung, EinzelneAnfrageNachDemSendenAbgebrochenSagtEsUndGehtNichtNochEinmal) {
    Testdienst dienst;
    dienst.folge({art(Art::zuruecksetzen), OK});
    try {
        einmal_ueber_leitung(dienst.adresse(), "/v1/x", "x", {}, std::chrono::steady_clock::now() + 10s);
        FAIL() << "a reset counts as an answer";
    } catch (const NetzFehler& e) {
        EXPECT_TRUE(e.gesendet);
        EXPECT_NE(std::string(e.what()).find("vielleicht erhalten"), std::string::npos) << e.what();
    }
    EXPECT_EQ(dienst.anfragen().size(), 1u);
}

TEST_F(Leitung, ZweiterVersuchNach503LiefertDieZweiteAntwortUndEineZeile) {
    Testdienst dienst;
    Schritt zweite;
    zweite.koerper = R"({"text": "zweite"})";
    dienst.folge({status(503), zweite});
    Wert w;
    const std::string aus = ausgabe_von([&] { w = _ueber_leitung(dienst.adresse(), "/v1/sprechwerk", "x", {}); });
    EXPECT_EQ(w["text"], "zweite");
    EXPECT_EQ(aus, "Dienst antwortet 503, noch ein Versuch.\n");
}

TEST_F(Leitung, KeineVerbindungScheitertSofortOhneVersuchszeile) {
    const std::string adresse = "http://127.0.0.1:" + std::to_string(freier_port());
    Ausgang a{};
    const std::string aus = ausgabe_von([&] { a = ausgang_von([&] { _ueber_leitung(adresse, "/v1/x", "x", {}); }); });
    EXPECT_EQ(a, Ausgang::netz);
    EXPECT_EQ(aus, "");
    EXPECT_EQ(z.geoeffnet.load(), 1);
}

TEST_F(Leitung, VerweigerterKopfwertScheitertVorDemSendenOhneNochmal) {
    Testdienst dienst;
    for (const std::string& wert : {std::string("a\r\nX-Boese: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
        EXPECT_THROW(_ueber_leitung(dienst.adresse(), "/v1/x", "x", {{"X-Stil", wert}}), std::invalid_argument);
    }
    EXPECT_TRUE(dienst.anfragen().empty());
    EXPECT_EQ(z.geoeffnet.load(), 3);
    EXPECT_EQ(z.geschlossen.load(), 3);
    EXPECT_EQ(z.doppelt.load(), 0);
}

TEST_F(Leitung, KopfbytesGehenUnveraendertUndInReihenfolgeHinaus) {
    Testdienst dienst;
    const std::string koerper = std::string("\x00\x01\xff", 3) + std::string(70000, 'k');
    _ueber_leitung(dienst.adresse(), "/v1/sprechwerk", koerper,
                   {{"Authorization", "Bearer t"}, {"X-Fachwoerter", "F\xc3\xbcllw\xc3\xb6rter"}, {"X-Leer", ""}});
    const auto a = dienst.anfragen().at(0);
    EXPECT_EQ(a.zeile, "POST /v1/sprechwerk HTTP/1.1");
    EXPECT_EQ(a.kopf_roh, "Host: localhost:" + std::to_string(dienst.port()) +
                              "\r\nAccept-Encoding: identity\r\nContent-Length: 70003\r\nAuthorization: Bearer t"
                              "\r\nX-Fachwoerter: F\xc3\xbcllw\xc3\xb6rter\r\nX-Leer: ");
    EXPECT_EQ(a.koerper, koerper);
    EXPECT_EQ(a.sni, "localhost");
}

TEST_F(Leitung, AnfragezielHaengtDenEndpunktAnDenPfadDerAdresse) {
    Testdienst dienst;
    const std::pair<std::string, std::string> faelle[] = {
        {"", "/v1/sprechwerk"},
        {"/orvane", "/orvane/v1/sprechwerk"},
        {"/orvane/", "/orvane/v1/sprechwerk"},
        {"/orvane?x=1#teil", "/orvane/v1/sprechwerk"},
    };
    for (const auto& [pfad, ziel] : faelle) _ueber_leitung(dienst.adresse() + pfad, "/v1/sprechwerk", "", {});
    const auto anfragen = dienst.anfragen();
    ASSERT_EQ(anfragen.size(), std::size(faelle));
    for (std::size_t i = 0; i < anfragen.size(); ++i)
        EXPECT_EQ(anfragen[i].zeile, "POST " + faelle[i].second + " HTTP/1.1");
}

TEST_F(Leitung, KlartextDienstWirdOhneTlsErreicht) {
    Testdienst dienst(Testdienst::Art::http);
    EXPECT_EQ(_ueber_leitung(dienst.adresse(), "/v1/sprechwerk", "x", {})["text"], "Hallo Welt.");
    EXPECT_EQ(dienst.anfragen().at(0).kopf_roh.substr(0, 6 + dienst.adresse().size() - 7),
              "Host: " + dienst.adresse().substr(7));
}

TEST_F(Leitung, ZertifikatAusserhalbDerSystemzertifikateWirdAbgelehnt) {
    Testdienst dienst;
    leitung_vertrauen_ersetzen({});  // the program's own trust: the system's certificates
    EXPECT_EQ(ausgang_von([&] { _ueber_leitung(dienst.adresse(), "/v1/x", "x", {}); }), Ausgang::netz);
    EXPECT_TRUE(dienst.anfragen().empty());
}

TEST_F(Leitung, FremderRechnernameImZertifikatWirdAbgelehnt) {
    Testdienst dienst;  // its certificate names only "localhost"
    const std::string adresse = "https://127.0.0.1:" + std::to_string(dienst.port());
    EXPECT_EQ(ausgang_von([&] { _ueber_leitung(adresse, "/v1/x", "x", {}); }), Ausgang::netz);
    EXPECT_TRUE(dienst.anfragen().empty());
}

TEST_F(Leitung, FehlermeldungErsetztKaputtesUtf8UndHoechstens200Zeichen) {
    Testdienst dienst;
    Schritt s = status(401);
    s.koerper = std::string(300, '\xff');
    dienst.folge({s});
    try {
        _ueber_leitung(dienst.adresse(), "/v1/sprechwerk", "x", {});
        FAIL() << "401 counts as success";
    } catch (const HttpFehler& e) {
        std::string erwartet;
        for (int i = 0; i < 200; ++i) erwartet += "\xEF\xBF\xBD";
        EXPECT_EQ(e.nachricht, erwartet);
        EXPECT_EQ(e.url, dienst.adresse() + "/v1/sprechwerk");
        EXPECT_EQ(e.grund, "Unauthorized");
        EXPECT_NE(std::string(e.what()).find("401"), std::string::npos);
    }
}

TEST(Utf8, ErsetztJedeUngueltigeTeilfolgeUndZaehltZeichen) {
    const std::pair<std::string, std::string> faelle[] = {
        {"F\xc3\xbcllw\xc3\xb6rter", "F\xc3\xbcllw\xc3\xb6rter"},
        {"a\xe2\x82z", "a\xEF\xBF\xBDz"},               // cut-short sequence: one replacement
        {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},       // overlong form: each byte
        {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!"},
    };
    for (const auto& [roh, gut] : faelle) EXPECT_EQ(utf8_ersetzt(roh, 200), gut) << roh;
    EXPECT_EQ(utf8_ersetzt("\xc3\xbc\xc3\xbc\xc3\xbc", 2), "\xc3\xbc\xc3\xbc");
}

TEST(Pause, LiegtZwischenDerHaelfteUndDemGanzenDerStufe) {
    const double stufe[] = {0.5, 1.0, 2.0, 4.0, 4.0};
    for (int versuch = 0; versuch < 5; ++versuch)
        for (int i = 0; i < 200; ++i) {
            const double p = _pause(versuch);
            EXPECT_GE(p, stufe[versuch] / 2);
            EXPECT_LT(p, stufe[versuch]);
        }
}

TEST(Pause, ErsetzteErstePauseBestimmtJedeStufe) {
    leitung_pause_ersetzen(0.01);
    const double stufe[] = {0.01, 0.02, 0.04, 0.08, 0.08};
    for (int versuch = 0; versuch < 5; ++versuch)
        for (int i = 0; i < 200; ++i) {
            const double p = _pause(versuch);
            EXPECT_GE(p, stufe[versuch] / 2);
            EXPECT_LT(p, stufe[versuch]);
        }
    leitung_pause_ersetzen(0.5);
    EXPECT_GE(_pause(0), 0.25);
}

TEST_F(Leitung, GesundeGeparkteVerbindungWirdGenommenAuchBeiSchraegstrichImServer) {
    Testdienst dienst;
    konfig_aendern("server", "  " + dienst.adresse() + "//  ");
    leitung::bauen();
    ASSERT_TRUE(dienst.warten_auf_verbindungen(1));
    {
        std::lock_guard lock(_leitung_schloss());
        ASSERT_TRUE(_leitung().has_value());
        EXPECT_EQ(_leitung()->adresse, dienst.adresse());
    }
    EXPECT_EQ(_ueber_leitung(dienst.adresse(), "/v1/sprechwerk", "x", {})["text"], "Hallo Welt.");
    EXPECT_EQ(dienst.verbindungen(), 1);
    EXPECT_EQ(dienst.anfragen().size(), 1u);
    EXPECT_EQ(z.geoeffnet.load(), 1);
    EXPECT_EQ(z.geschlossen.load(), 1);
}

TEST_F(Leitung, ZuAlteGeparkteVerbindungWirdGeschlossenUndErsetzt) {
    Testdienst dienst;
    parken(dienst.adresse(), LIEGEZEIT + 1.0);
    auto [verbindung, gewaermt] = _leitung_holen(dienst.adresse());
    EXPECT_FALSE(gewaermt);
    EXPECT_EQ(z.geschlossen.load(), 1);
    EXPECT_TRUE(dienst.warten_auf_beendet(1));
    EXPECT_TRUE(dienst.warten_auf_verbindungen(2));
    verbindung->schliessen();
    EXPECT_EQ(z.doppelt.load(), 0);
}

TEST_F(Leitung, GeparkteVerbindungZuAndererAdresseWirdNichtGenommen) {
    Testdienst dienst, anderer;
    parken(anderer.adresse());
    EXPECT_EQ(_ueber_leitung(dienst.adresse(), "/v1/sprechwerk", "x", {})["text"], "Hallo Welt.");
    EXPECT_TRUE(anderer.warten_auf_beendet(1));
    EXPECT_TRUE(anderer.anfragen().empty());
    EXPECT_EQ(dienst.anfragen().size(), 1u);
    EXPECT_EQ(z.geoeffnet.load(), 2);
    EXPECT_EQ(z.geschlossen.load(), 2);
}

TEST_F(Leitung, VorwaermenErsetztUndSchliesstDieGeparkte) {
    Testdienst dienst;
    konfig_aendern("server", dienst.adresse());
    parken(dienst.adresse());
    leitung::bauen();
    EXPECT_EQ(z.geoeffnet.load(), 2);
    EXPECT_EQ(z.geschlossen.load(), 1);
    EXPECT_TRUE(geparkt());
}

TEST_F(Leitung, VorwaermenOhneServerSagtNichtsUndLaesstDenPlatz) {
    Testdienst dienst;
    parken(dienst.adresse());
    Verbindung* vorher;
    {
        std::lock_guard lock(_leitung_schloss());
        vorher = _leitung()->verbindung.get();
    }
    konfig_aendern("server", "   ");
    EXPECT_EQ(ausgabe_von([] { leitung::bauen(); }), "");
    std::lock_guard lock(_leitung_schloss());
    ASSERT_TRUE(_leitung().has_value());
    EXPECT_EQ(_leitung()->verbindung.get(), vorher);
}

TEST_F(Leitung, ScheiterndesVorwaermenSagtEineZeileUndParktNichts) {
    konfig_aendern("server", "http://127.0.0.1:" + std::to_string(freier_port()));
    const std::string aus = ausgabe_von([] { leitung::bauen(); });
    EXPECT_EQ(aus.rfind("Verbindung ließ sich nicht vorab aufbauen (", 0), 0u) << aus;
    EXPECT_NE(aus.find(") — sie entsteht dann beim Senden. Nichts zu tun.\n"), std::string::npos);
    EXPECT_FALSE(geparkt());
}

TEST_F(Leitung, VorwaermenKehrtSofortZurueckUndParktImHintergrund) {
    Testdienst dienst;
    konfig_aendern("server", dienst.adresse());
    vorwaermen();
    for (int i = 0; i < 1000 && !geparkt(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(geparkt());
    EXPECT_EQ(_ueber_leitung(dienst.adresse(), "/v1/sprechwerk", "x", {})["text"], "Hallo Welt.");
    EXPECT_EQ(dienst.verbindungen(), 1);
}

// Answer shapes a real service may send, over plain HTTP and over TLS alike.
TEST_F(Leitung, UngewoehnlicheAberGueltigeAntwortenWerdenAngenommen) {
    const auto mit = [](auto aendern) {
        Schritt s;
        s.koerper = R"({"text": "endgültig"})";
        aendern(s);
        return s;
    };
    const std::pair<const char*, Schritt> faelle[] = {
        {"100 Continue vorab", mit([](Schritt& s) { s.vorab = {"HTTP/1.1 100 Continue\r\n\r\n"}; })},
        {"102 und 103 mit Kopf vorab", mit([](Schritt& s) {
             s.vorab = {"HTTP/1.1 102 Processing\r\n\r\n", "HTTP/1.1 103 Early Hints\r\nLink: </a>; rel=preload\r\n\r\n"};
         })},
        {"Kopfblock von 60 KiB", mit([](Schritt& s) { s.kopf = {{"X-Gross", std::string(60 << 10, 'k')}}; })},
        {"Koerper bis zum Verbindungsende", mit([](Schritt& s) { s.ohne_laenge = true; })},
    };
    for (auto art : {Testdienst::Art::http, Testdienst::Art::https}) {
        for (const auto& [name, schritt] : faelle) {
            Testdienst dienst(art);
            dienst.folge({schritt});
            Wert w;
            EXPECT_NO_THROW(w = _ueber_leitung(dienst.adresse(), "/v1/sprechwerk", "x", {})) << name << " " << dienst.adresse();
            EXPECT_EQ(w.dump(), R"({"text":"endgültig"})") << name << " " << dienst.adresse();
            EXPECT_EQ(dienst.anfragen().size(), 1u) << name;
        }
    }
}

TEST_F(Leitung, KopfblockUeber64KiBScheitertAlsNetzfehler) {
    Testdienst dienst;
    Schritt s;
    s.kopf = {{"X-Gross", std::string(70 << 10, 'k')}};
    dienst.folge({s});
    EXPECT_EQ(ausgang_von([&] { _ueber_leitung(dienst.adresse(), "/v1/sprechwerk", "x", {}); }), Ausgang::netz);
    EXPECT_EQ(dienst.anfragen().size(), 1u);
}

// An answer that never ends is cut off at a few MiB instead of filling the memory, and is not
// sent again: the request had arrived.
TEST_F(Leitung, EndloseAntwortWirdNachWenigenMiBAbgebrochenOhneNochmal) {
    for (auto art : {Testdienst::Art::http, Testdienst::Art::https}) {
        Testdienst dienst(art);
        Schritt s;
        s.art = Art::endlos;
        dienst.sonst(s);
        parken(dienst.adresse());  // even a parked connection: the answer came, nothing is repeated
        std::string aus;
        aus = ausgabe_von([&] {
            EXPECT_THROW(_ueber_leitung(dienst.adresse(), "/v1/sprechwerk", "x", {}), AntwortZuGross) << dienst.adresse();
        });
        EXPECT_EQ(aus, "");
        EXPECT_EQ(dienst.anfragen().size(), 1u);
        ASSERT_TRUE(dienst.warten_auf_beendet(1));
        // What the service got out before the client hung up: the limit plus the socket buffers.
        EXPECT_LT(dienst.gestroemt(), std::size_t{64} << 20);
        EXPECT_EQ(dienst.verlassen(), 1);
    }
    EXPECT_EQ(z.geschlossen.load(), z.geoeffnet.load());
}

TEST_F(Leitung, SteuerzeichenImRechnerteilWerdenVorDemVerbindenAbgelehnt) {
    Testdienst dienst(Testdienst::Art::http);
    const std::string port = std::to_string(dienst.port());
    const std::string faelle[] = {
        "http://127.0.0.1\r\nX-Boese: 1:" + port,
        "http://127.0.0.1\nX-Boese:" + port,
        "http://127.0.0.1\r:" + port,
        "http://127.0.0.1 X:" + port,
        "http://[::1\r\nX: y]:" + port,
        "http://nutzer@127.0.0.1\r\nX:" + port,
    };
    for (const auto& adresse : faelle)
        EXPECT_THROW(_ueber_leitung(adresse, "/v1/sprechwerk", "x", {}), std::invalid_argument) << adresse;
    EXPECT_EQ(dienst.verbindungen(), 0);
    EXPECT_TRUE(dienst.anfragen().empty());
}

// The name lookup runs under the step limit: a resolver that does not answer costs the limit.
TEST_F(Leitung, NamensaufloesungStehtUnterDemSchrittlimit) {
    Testdienst dienst(Testdienst::Art::http);
    const std::string adresse = "http://dienst.test:" + std::to_string(dienst.port());
    auto frei = std::make_shared<std::atomic<bool>>(false);
    const Namensuche vorher = namensuche_ersetzen([frei](const std::string& rechner) {
        // A dead resolver: no answer until the test is over (at most 30 s).
        for (int i = 0; i < 300 && !*frei; ++i) std::this_thread::sleep_for(100ms);
        return rechner == "dienst.test" ? std::vector<std::string>{"127.0.0.1"} : std::vector<std::string>{};
    });
    leitung_zeitlimit_ersetzen(300ms);
    Ausgang a{};
    const std::string aus = ausgabe_von([&] { a = ausgang_von([&] { _ueber_leitung(adresse, "/v1/x", "x", {}); }); });
    EXPECT_EQ(a, Ausgang::zeitlimit);
    EXPECT_EQ(aus, "");
    EXPECT_EQ(dienst.verbindungen(), 0);
    *frei = true;
    // The same seam answering at once: the name leads to the service.
    namensuche_ersetzen([](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; });
    EXPECT_EQ(_ueber_leitung(adresse, "/v1/x", "x", {})["text"], "Hallo Welt.");
    EXPECT_EQ(dienst.letzte().kopf_wert("Host"), "dienst.test:" + std::to_string(dienst.port()));
    namensuche_ersetzen(vorher);
}

// The real lookup (getaddrinfo) against a name server that receives the queries and never
// answers: the connection fails with the step limit, not after the resolver's own retries.
TEST(Namensaufloesung, StummerNamensdienstKostetNurDasSchrittlimit) {
    if (test::ausfuehren({"unshare", "-rmn", "true"}, 20).status != 0)
        GTEST_SKIP() << "no user namespaces here: the dead resolver cannot be set up";
    test::TempHeim heim;
    const fs::path resolv = heim.pfad() / "resolv.conf";
    // glibc would wait 5 s per try and ask twice, for each address family.
    test::datei_schreiben(resolv, "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n");
    const auto l = test::ausfuehren(
        {"unshare", "-rmn", NAMENS_PROBE, resolv.string(), "http://dienst.orvane-test.example:8080", "500"}, 60);
    EXPECT_EQ(l.status, 0) << l.fehler;
    EXPECT_EQ(l.aus.rfind("zeitlimit: ", 0), 0u) << l.aus << l.fehler;
}

TEST_F(Leitung, FristBegrenztDasGanzeGespraechAuchWennBytesTraeufeln) {
    Testdienst dienst(Testdienst::Art::http);
    Schritt s;
    s.art = Art::traeufeln;
    s.verzoegerung = 0.2;
    s.koerper = R"({"text": "langsam"})" + std::string(100, ' ');  // 24 s in all
    dienst.folge({s});
    auto v = leitung_oeffnen(dienst.adresse(), 45s, std::chrono::steady_clock::now() + 1s);
    v->senden("GET", "/", "", {});
    EXPECT_THROW(v->lesen(), ZEITLIMIT);
    v->schliessen();
    EXPECT_LT(dienst.gestroemt(), s.koerper.size());
}

}  // namespace
}  // namespace orvane
