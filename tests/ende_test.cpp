// The end of the running service: network steps that still wait are cut short, and the control
// server ends with its connections, whatever they are doing.
#include "basis/c_griff.hpp"
#include "fenster/steuerung.hpp"
#include "service/leitung.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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

bool bis(double sekunden, const std::function<bool()>& bedingung) {
    const auto ende = std::chrono::steady_clock::now() + std::chrono::duration<double>(sekunden);
    while (!bedingung()) {
        if (std::chrono::steady_clock::now() >= ende) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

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
        ASSERT_TRUE(bis(10, [&] { return !dienst.anfragen().empty(); }));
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

Fd verbinden(int port) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in ort{};
    ort.sin_family = AF_INET;
    ort.sin_port = htons(static_cast<uint16_t>(port));
    ort.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&ort), sizeof ort) != 0) return Fd();
    return s;
}

// Whether the server closed the connection within `ms` (a read sees its end).
bool geschlossen(const Fd& s, int ms) {
    pollfd p{s.get(), POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    return ::recv(s.get(), &c, 1, MSG_DONTWAIT) == 0;
}

std::string gesund(int port) {
    Fd s = verbinden(port);
    if (!s) return "";
    const std::string anfrage = "GET /gesund HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::send(s.get(), anfrage.data(), anfrage.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(anfrage.size())) return "";
    std::string alles;
    char puffer[4096];
    pollfd p{s.get(), POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0) {
        const ssize_t n = ::recv(s.get(), puffer, sizeof puffer, 0);
        if (n <= 0) break;
        alles.append(puffer, static_cast<std::size_t>(n));
    }
    return alles;
}

// Idle connections cost no thread: beyond the limit further ones are closed at once, the server
// answers again once they go, and it ends with idle connections still open.
TEST(Steuerdienstende, VerbindungenUeberDerGrenzeWerdenSofortGeschlossen) {
    test::TempHeim heim;
    auto server = steuerserver_starten();
    const int port = server->port();
    std::vector<Fd> still;
    for (int i = 0; i < VERBINDUNGEN_HOECHSTENS; ++i) still.push_back(verbinden(port));
    // The server has taken them all in once a connection over the limit is turned away.
    Fd zuviel = verbinden(port);
    ASSERT_TRUE(zuviel);
    EXPECT_TRUE(geschlossen(zuviel, 3000));
    for (const Fd& s : still) EXPECT_FALSE(geschlossen(s, 0));
    still.resize(VERBINDUNGEN_HOECHSTENS / 2);
    std::string antwort;
    ASSERT_TRUE(bis(5, [&] { return (antwort = gesund(port)).find("\"sprechwerk\"") != std::string::npos; }))
        << antwort;
    server.reset();
    for (const Fd& s : still) EXPECT_TRUE(geschlossen(s, 1000));
}

}  // namespace
}  // namespace orvane
