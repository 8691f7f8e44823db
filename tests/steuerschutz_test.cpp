// The control server under another local user's attack, and a later start's trust in the marker:
// time-outs racing the reading of a request, floods of connections without the token, a second
// request sent along on one connection, and a marker whose port another program serves now.
#include "basis/c_griff.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "fenster/holen.hpp"
#include "fenster/steuerung.hpp"
#include "plattform/sockel.hpp"
#include "tests/hilfe/fremder_benutzer.hpp"
#include "tests/hilfe/oeffner.hpp"
#include "tests/hilfe/steuerverbindung.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"
#include "tests/hilfe/wettlauf.hpp"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::unique_ptr<Steuerdienst> server_mit(Steuergrenzen grenzen, FensterHolen fenster = {}) {
    return std::make_unique<Steuerdienst>(
        [&](int port) {
            Steuerwege wege;
            wege.fenster_holen = fenster;
            return Steuerung(port, TOKEN(), wege);
        },
        grenzen);
}

// Everything the server sends on one connection until it closes, and how the close came.
struct Empfang {
    std::string bytes;
    bool sauber = false;  // an orderly end (no reset, no time-out)
};

Empfang bis_zum_ende(const Fd& s) {
    timeval warten{10, 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &warten, sizeof warten);
    Empfang e;
    char puffer[4096];
    for (;;) {
        const ssize_t n = ::recv(s.get(), puffer, sizeof puffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            e.sauber = n == 0;
            return e;
        }
        e.bytes.append(puffer, static_cast<std::size_t>(n));
    }
}

void senden(const Fd& s, const std::string& text) {
    ASSERT_EQ(::send(s.get(), text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

std::size_t anzahl(const std::string& text, const std::string& teil) {
    std::size_t n = 0;
    for (auto p = text.find(teil); p != std::string::npos; p = text.find(teil, p + 1)) ++n;
    return n;
}

// Requests sent just as the head limit runs out, whole, in parts and byte by byte, from many
// threads at once: the server's expiry closing a connection and its reading on that connection
// meet again and again. The server lives through it and answers afterwards; both outcomes occurred.
TEST(Steuerschutz, AnfragenAufDerKopfgrenzeBringenDenServerNichtZuFall) {
    test::TempHeim heim;
    Steuergrenzen grenzen;
    grenzen.kopf_zeit = grenzen.fremd_kopf_zeit = 40ms;
    const auto server = server_mit(grenzen);
    test::Wettlaufzahlen z;
    test::wettlaufen(server->port(), grenzen.kopf_zeit, 12, "/api/probediktat?t=" + TOKEN(),
                     std::chrono::steady_clock::now() + 15s, z);
    EXPECT_GT(z.beantwortet.load(), 0);
    EXPECT_GT(z.abgelaufen.load(), 0);
    EXPECT_NE(test::gesund_fragen(server->port()).find("\"sprechwerk\""), std::string::npos);
}

// One request per connection: the answer says so, a second request sent along goes unanswered, and
// the connection ends in order after the first answer, also when the second request comes after it.
TEST(Steuerschutz, ZweiteAnfrageAufDerVerbindungBleibtOhneAntwortDieErsteKommtGanz) {
    test::TempHeim heim;
    const auto server = server_mit({});
    const int port = server->port();
    const std::string gesund = "GET /gesund HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    const std::string stand = "GET /api/probediktat?t=" + TOKEN() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    const std::string gross = "POST /api/einstellungen?t=" + TOKEN() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port) + "\r\nContent-Length: 262144\r\n\r\n" + std::string(262144, ' ');
    enum class Art { zusammen, danach, gross_zusammen };
    for (const Art art : {Art::zusammen, Art::danach, Art::gross_zusammen}) {
        SCOPED_TRACE(static_cast<int>(art));
        Fd s = test::verbinden(port);
        ASSERT_TRUE(s);
        if (art == Art::zusammen) {
            senden(s, gesund + stand);
        } else if (art == Art::gross_zusammen) {
            // As much as the system takes at once: more than the server reads with the first head.
            const std::string beide = gesund + gross;
            ASSERT_GT(::send(s.get(), beide.data(), beide.size(), MSG_NOSIGNAL | MSG_DONTWAIT), 0);
        } else {
            senden(s, gesund);
            pollfd p{s.get(), POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 5000), 1);
            senden(s, stand);
        }
        const Empfang e = bis_zum_ende(s);
        EXPECT_TRUE(e.sauber) << e.bytes;
        EXPECT_EQ(anzahl(e.bytes, "HTTP/1."), 1u) << e.bytes;
        EXPECT_TRUE(e.bytes.starts_with("HTTP/1.0 200 OK\r\n")) << e.bytes;
        EXPECT_NE(e.bytes.find("\r\nConnection: close\r\n"), std::string::npos) << e.bytes;
        EXPECT_TRUE(e.bytes.ends_with(R"({"programm": "sprechwerk", "daten": ")" + daten_kennung() + R"("})")) << e.bytes;
    }
}

// Another user holds 64 connections (idle, with an unfinished head, or trickling one), opening a
// new one for each the server closes: the owner's page requests are all answered meanwhile.
TEST(Steuerschutz, FlutEinesAnderenBenutzersSperrtDenBesitzerNichtAus) {
    if (!test::kann_wechseln()) GTEST_SKIP() << "playing another user needs root";
    test::TempHeim heim;
    const auto server = server_mit({});
    const int port = server->port();
    const std::pair<test::Flutart, const char*> arten[] = {
        {test::Flutart::leerlauf, "leerlauf"}, {test::Flutart::halboffen, "halboffen"}, {test::Flutart::troepfeln, "troepfeln"}};
    for (const auto& [art, name] : arten) {
        SCOPED_TRACE(name);
        int rohr[2];
        ASSERT_EQ(::pipe2(rohr, O_CLOEXEC), 0);
        const Fd bereit_lesen(rohr[0]), bereit_schreiben(rohr[1]);
        test::Fremdprozess flut(
            [&, art = art](int ende) { test::fluten(ende, port, VERBINDUNGEN_HOECHSTENS, art, rohr[1]); });
        ASSERT_TRUE(flut.laeuft());
        // The flood stands once the other user has opened as many connections as the server takes
        // in all, and holds some of them.
        pollfd p{bereit_lesen.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 20000), 1);
        const auto quote = static_cast<std::size_t>(Steuergrenzen{}.fremde_hoechstens);
        ASSERT_TRUE(test::warten_bis(20, [&] { return fremde_verbindungen(static_cast<std::uint16_t>(port), ::geteuid()) >= quote; }));
        int beantwortet = 0;
        for (int i = 0; i < 20; ++i) {
            Fd s = test::verbinden(port);
            if (!s) continue;
            senden(s, "GET /api/probediktat?t=" + TOKEN() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
            if (bis_zum_ende(s).bytes.starts_with("HTTP/1.0 200 OK\r\n")) ++beantwortet;
        }
        EXPECT_EQ(beantwortet, 20);
        EXPECT_TRUE(test::warten_bis(5, [&] { return fremde_verbindungen(static_cast<std::uint16_t>(port), ::geteuid()) >= 1; }))
            << "the flood went on";
    }
}

struct MarkeFixture : test::HeimMitOeffner {
    std::string marke(int port) {
        const std::string adresse = getrimmt(marke_zeile(port, TOKEN()));
        test::datei_schreiben(MARKE(), adresse + "\n");
        return adresse;
    }
};

// A server of another user on the marked port, though it answers with this data folder's very
// mark: it gets no byte, the marker goes, nothing opens, and the line names that user.
TEST_F(MarkeFixture, ServerEinesAnderenBenutzersBekommtDenSchluesselNicht) {
    if (!test::kann_wechseln()) GTEST_SKIP() << "playing another user needs root";
    int melden[2], mitschrift[2];
    ASSERT_EQ(::pipe2(melden, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(mitschrift, O_CLOEXEC | O_NONBLOCK), 0);
    const Fd melden_lesen(melden[0]), melden_schreiben(melden[1]), mit_lesen(mitschrift[0]), mit_schreiben(mitschrift[1]);
    const std::string antwort = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n"
                                R"({"programm": "sprechwerk", "daten": ")" + daten_kennung() + R"(", "fenster": true})";
    test::Fremdprozess fremd([&](int ende) { test::dienen(ende, melden[1], mitschrift[1], antwort.c_str()); });
    std::uint16_t port = 0;
    ASSERT_EQ(::read(melden[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    const std::string adresse = marke(port);
    const Geholt g = einstellungen_holen(adresse);
    EXPECT_FALSE(g.erreicht);
    EXPECT_FALSE(g.fenster);
    EXPECT_EQ(geholt_zeile(g), "Unter der hinterlegten Adresse (Port " + std::to_string(port) +
                                   ") lauscht ein Programm des Benutzers „nobody\", nicht dieses Orvane; der Schlüssel "
                                   "wurde nicht gesendet und die Markendatei entfernt.");
    EXPECT_FALSE(fs::exists(MARKE()));
    EXPECT_FALSE(fs::exists(geoeffnet));
    char puffer[4096];
    EXPECT_LE(::read(mit_lesen.get(), puffer, sizeof puffer), 0) << "the other user's server got a request";
}

// The same user's servers that are not this data folder's instance, and a port where nothing
// listens: the token goes nowhere, the marker goes, nothing opens.
TEST_F(MarkeFixture, FremdeOderVerwaisteMarkeWirdEntferntUndNichtsGesendet) {
    const struct {
        const char* koerper;
        const char* zeile;
    } faelle[] = {
        {R"({"programm": "sprechwerk", "daten": "0123456789abcdef"})", "antwortet nicht das Orvane dieses Datenordners"},
        {R"({"programm": "anders"})", "antwortet nicht das Orvane dieses Datenordners"},
        {nullptr, "läuft kein Orvane mehr"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.zeile);
        std::unique_ptr<test::Testdienst> dienst;
        int port = test::freier_port();
        if (f.koerper) {
            dienst = std::make_unique<test::Testdienst>(test::Testdienst::Art::http);
            test::Schritt s;
            s.koerper = f.koerper;
            dienst->sonst(s);
            port = dienst->port();
        }
        const Geholt g = einstellungen_holen(marke(port));
        EXPECT_FALSE(g.erreicht);
        EXPECT_NE(geholt_zeile(g).find(f.zeile), std::string::npos) << geholt_zeile(g);
        EXPECT_FALSE(fs::exists(MARKE()));
        if (dienst) {
            ASSERT_EQ(dienst->anfragen().size(), 1u);
            EXPECT_EQ(dienst->anfragen()[0].zeile, "GET /gesund HTTP/1.1");
            EXPECT_EQ(dienst->anfragen()[0].kopf_roh.find(TOKEN()), std::string::npos);
        }
    }
    EXPECT_FALSE(fs::exists(geoeffnet));
}

// This data folder's own instance gets the token and brings its window; its marker stays.
TEST_F(MarkeFixture, EigeneInstanzBringtIhrFensterUndDieMarkeBleibt) {
    int gerufen = 0;
    const auto server = server_mit({}, [&]() -> std::optional<std::string> {
        ++gerufen;
        return std::nullopt;
    });
    const Geholt g = einstellungen_holen(marke(server->port()));
    EXPECT_EQ(geholt_zeile(g), "Fenster geholt.");
    EXPECT_EQ(gerufen, 1);
    EXPECT_TRUE(fs::exists(MARKE()));
    EXPECT_FALSE(fs::exists(geoeffnet));
}

// The owner's server takes connections but answers none while another user holds many: the
// marker stays, nothing is sent, and the line names the other user's connections as the cause.
TEST_F(MarkeFixture, StummerEigenerServerNenntDieFremdenVerbindungen) {
    if (!test::kann_wechseln()) GTEST_SKIP() << "playing another user needs root";
    // A listener that never accepts: the system completes the connections into its queue.
    Fd lauscher(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in ort{};
    ort.sin_family = AF_INET;
    ort.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof ort;
    ASSERT_EQ(::bind(lauscher.get(), reinterpret_cast<sockaddr*>(&ort), sizeof ort), 0);
    ASSERT_EQ(::listen(lauscher.get(), 64), 0);
    ASSERT_EQ(::getsockname(lauscher.get(), reinterpret_cast<sockaddr*>(&ort), &n), 0);
    const int port = ntohs(ort.sin_port);
    test::Fremdprozess flut([&](int ende) { test::fluten(ende, port, 10, test::Flutart::leerlauf); });
    ASSERT_TRUE(test::warten_bis(20, [&] { return fremde_verbindungen(static_cast<std::uint16_t>(port), ::geteuid()) >= 10; }));
    const Geholt g = einstellungen_holen(marke(port));
    EXPECT_FALSE(g.erreicht);
    EXPECT_EQ(geholt_zeile(g), "Orvane antwortet nicht unter der hinterlegten Adresse (Port " + std::to_string(port) +
                                   "): 10 Verbindungen anderer Benutzer belegen den Steuerserver. Der Schlüssel wurde "
                                   "nicht gesendet; später noch einmal versuchen.");
    EXPECT_TRUE(fs::exists(MARKE()));
    EXPECT_FALSE(fs::exists(geoeffnet));
}

}  // namespace
}  // namespace orvane
