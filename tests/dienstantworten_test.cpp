// What the program makes of the answers OpenAI-compatible services and local servers really give,
// and of service addresses as users paste them, against the loopback stand-in service.
#include "basis/ausgabe.hpp"
#include "basis/c_griff.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "ledger/verbrauch.hpp"
#include "pending/unerledigt.hpp"
#include "service/dienst.hpp"
#include "service/leitung.hpp"
#include "service/openai.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <regex>
#include <thread>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::antwort;
using test::Schritt;
using test::Testdienst;

class Dienstantworten : public testing::Test {
protected:
    void SetUp() override {
        leitung_pause_ersetzen(0.01);
        if (auto alt = _leitung_tauschen(std::nullopt)) alt->verbindung->schliessen();
        konfig_aendern("schnittstelle", "openai");
        aufnahme = test::sprachaufnahme("Hallo Welt, das ist ein Test.", heim.pfad() / "sprechwerk-1700000000000.m4a");
        dienst.sonst(antwort(R"({"text": "Hallo Welt."})"));
    }
    void TearDown() override {
        leitung_pause_ersetzen(0.5);
        leitung_zeitlimit_ersetzen(std::chrono::seconds(45));
    }

    // The error line of one dictation against `adresse` (the stand-in's own without one), or the text.
    std::string senden(const std::string& adresse = "") {
        std::string text;
        test::ausgabe_von([&] {
            try {
                text = ueber_server(aufnahme, adresse.empty() ? dienst.adresse() : adresse, "sk-t", true, "", "de").text;
            } catch (const std::exception& e) {
                text = std::string("Fehler: ") + e.what();
            }
        });
        return text;
    }

    test::TempHeim heim;
    Testdienst dienst{Testdienst::Art::http};
    fs::path aufnahme;
};

Schritt mit_kopf(int status, std::string koerper, test::Schritt::Art art = Schritt::Art::antworten,
                 std::vector<std::pair<std::string, std::string>> kopf = {}) {
    Schritt s = antwort(std::move(koerper), status);
    s.art = art;
    s.kopf = std::move(kopf);
    return s;
}

struct Zeilenfall {
    Schritt schritt;
    std::string zeile;
    std::size_t anfragen;
};

TEST_F(Dienstantworten, FehlerNennenStatusMeldungUndUeblichenGrund) {
    const std::string nginx = "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad "
                              "Gateway</h1></center>\r\n<hr><center>nginx/1.24.0</center>\r\n</body>\r\n</html>\r\n";
    const std::string lang(300, 'x');
    const Zeilenfall faelle[] = {
        {antwort(R"({"error": {"message": "The model `whisper-2` does not exist", "code": "model_not_found"}})", 404),
         "Dienst antwortet mit 404: The model `whisper-2` does not exist — Modell oder Adresse prüfen.", 1},
        {antwort(R"({"error": {"message": "Invalid file format.", "type": "invalid_request_error"}})", 400),
         "Dienst antwortet mit 400: Invalid file format.", 1},
        {antwort(R"({"error": {"message": "You exceeded your current quota.", "code": "insufficient_quota"}})", 429),
         "Dienst antwortet mit 429: You exceeded your current quota. — Kontingent des Dienstes aufgebraucht, Guthaben "
         "oder Tarif beim Anbieter prüfen.",
         1},
        {antwort(R"({"error": {"message": "Rate limit reached"}})", 429),
         "Dienst antwortet mit 429: Rate limit reached — Zu viele Anfragen oder Kontingent aufgebraucht.", 2},
        {antwort(R"({"error": {"message": "Incorrect API key provided"}})", 401),
         "Dienst antwortet mit 401: Incorrect API key provided — Zugang abgelehnt, Schlüssel (Token) prüfen.", 1},
        {mit_kopf(413, "<html>\n<head><title>413 Request Entity Too Large</title></head>\n</html>\n",
                  Schritt::Art::antworten, {{"Content-Type", "text/html"}}),
         "Dienst antwortet mit 413: <html> <head><title>413 Request Entity Too Large</title></head> </html> — Die "
         "Aufnahme ist größer, als der Dienst annimmt.",
         1},
        {mit_kopf(502, nginx, Schritt::Art::antworten, {{"Content-Type", "text/html"}}),
         "Dienst antwortet mit 502: <html> <head><title>502 Bad Gateway</title></head> <body> <center><h1>502 Bad "
         "Gateway</h1></center> <hr><center>nginx/1.24.0</center> </body> </html>",
         2},
        {antwort(R"({"error": {"message": ")" + lang + R"("}})", 500), "Dienst antwortet mit 500: " + lang.substr(0, 200),
         2},
        {antwort("", 500), "Dienst antwortet mit 500.", 2},
    };
    for (const auto& f : faelle) {
        dienst.folge({f.schritt, f.schritt});
        const std::size_t vorher = dienst.anfragen().size();
        EXPECT_EQ(senden(), "Fehler: " + f.zeile) << f.schritt.koerper;
        EXPECT_EQ(dienst.anfragen().size() - vorher, f.anfragen) << f.schritt.koerper;
    }
}

// An HTTP date `sekunden` from now.
std::string http_datum(int sekunden) {
    const std::time_t t = std::time(nullptr) + sekunden;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char puffer[64];
    std::strftime(puffer, sizeof puffer, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return puffer;
}

TEST_F(Dienstantworten, RetryAfterBestimmtDiePauseBisZurGrenze) {
    // The date is made when its case starts: made earlier, the first case's pause could use it up.
    const std::pair<int, std::function<std::string()>> kurz[] = {{429, [] { return std::string("1"); }},
                                                                 {503, [] { return http_datum(3); }}};
    for (const auto& [status, machen] : kurz) {
        const std::string wert = machen();
        dienst.folge({mit_kopf(status, "{}", Schritt::Art::antworten, {{"Retry-After", wert}})});
        const std::size_t vorher = dienst.anfragen().size();
        EXPECT_EQ(senden(), "Hallo Welt.") << wert;
        const auto alle = dienst.anfragen();
        ASSERT_EQ(alle.size() - vorher, 2u) << wert;
        const double pause = std::chrono::duration<double>(alle.back().ende - alle[alle.size() - 2].ende).count();
        EXPECT_GE(pause, 0.95) << wert << ": the pause the service asked for, not the usual short one";
    }
    // Beyond the limit the recording waits for a later resubmission, with the time to try again.
    dienst.folge({mit_kopf(503, R"({"error": {"message": "overloaded"}})", Schritt::Art::antworten,
                           {{"Retry-After", "120"}})});
    const std::size_t vorher = dienst.anfragen().size();
    const std::string zeile = senden();
    EXPECT_TRUE(std::regex_match(zeile, std::regex("Fehler: Dienst antwortet mit 503: overloaded Der Dienst bittet um "
                                                   "120 s Pause: ab [0-9]{2}:[0-9]{2}:[0-9]{2} erneut versuchen "
                                                   "\\(sprechwerk --nachreichen\\)\\.")))
        << zeile;
    EXPECT_EQ(dienst.anfragen().size() - vorher, 1u);
}

TEST_F(Dienstantworten, UmleitungenSeitenUndLeereAntwortenSagenWasKam) {
    Schritt abgeschnitten = mit_kopf(200, R"({"text": "Hal)", Schritt::Art::antworten, {{"Content-Length", "100"}});
    abgeschnitten.ohne_laenge = true;
    const Zeilenfall faelle[] = {
        {mit_kopf(301, "<html><body>Moved</body></html>", Schritt::Art::antworten,
                  {{"Location", "https://api.example/v1/audio/transcriptions"}, {"Content-Type", "text/html"}}),
         "Der Dienst (Status 301) leitet nach https://api.example/v1/audio/transcriptions um — Adresse in den "
         "Einstellungen anpassen.",
         1},
        {mit_kopf(307, "", Schritt::Art::antworten, {{"Location", "http://127.0.0.1:9/neu"}}),
         "Der Dienst (Status 307) leitet nach http://127.0.0.1:9/neu um — Adresse in den Einstellungen anpassen.", 1},
        {mit_kopf(200, "<!DOCTYPE html>\n<html><body><form>Anmelden</form></body></html>", Schritt::Art::antworten,
                  {{"Content-Type", "text/html; charset=utf-8"}}),
         "Die Antwort des Dienstes (Status 200, text/html; charset=utf-8) ist kein JSON: „<!DOCTYPE html> "
         "<html><body><form>Anmelden</form></body></html>\"",
         1},
        {mit_kopf(200, "Hallo Welt", Schritt::Art::antworten, {{"Content-Type", "text/plain"}}),
         "Die Antwort des Dienstes (Status 200, text/plain) ist kein JSON: „Hallo Welt\"", 1},
        {antwort("", 200), "Die Antwort des Dienstes (Status 200) ist leer.", 1},
        {mit_kopf(200, std::string("\x1f\x8b\x08\0\0\0\0\0", 8), Schritt::Art::antworten,
                  {{"Content-Encoding", "gzip"}}),
         "Der Dienst schickt die Antwort gepackt (gzip), obwohl sie ungepackt erbeten war — liegt ein Proxy dazwischen?",
         1},
        // Cut short after the whole request went out: not sent again, and the line says why.
        {abgeschnitten,
         "Die Antwort brach vor ihrem Ende ab, nachdem die Anfrage ganz gesendet war — der Dienst hat sie vielleicht "
         "erhalten (und berechnet), darum ging sie nicht noch einmal los.",
         1},
    };
    for (const auto& f : faelle) {
        dienst.folge({f.schritt, f.schritt});
        const std::size_t vorher = dienst.anfragen().size();
        EXPECT_EQ(senden(), "Fehler: " + f.zeile) << f.schritt.koerper;
        EXPECT_EQ(dienst.anfragen().size() - vorher, f.anfragen) << f.zeile;
    }
}

// A plain-HTTP server that answers whatever arrives, a TLS greeting too, with 400, as web servers do.
class NurHttp {
public:
    NurHttp() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t laenge = sizeof a;
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_.get(), 4) != 0 ||
            ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &laenge) != 0)
            throw std::runtime_error("NurHttp");
        port_ = ntohs(a.sin_port);
        faden_ = std::thread([this] {
            Fd k(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!k) return;
            char puffer[4096];
            if (::read(k.get(), puffer, sizeof puffer) <= 0) return;
            const std::string_view a = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            if (::write(k.get(), a.data(), a.size()) < 0) return;
        });
    }
    ~NurHttp() {
        ::shutdown(fd_.get(), SHUT_RDWR);
        faden_.join();
    }
    NurHttp(const NurHttp&) = delete;
    NurHttp& operator=(const NurHttp&) = delete;
    int port() const { return port_; }

private:
    Fd fd_;
    int port_ = 0;
    std::thread faden_;
};

struct Adressfall {
    std::string adresse;
    std::string ergebnis;  // the text, or the error line
    std::string anfragezeile;  // empty: nothing sent
};

TEST_F(Dienstantworten, AdressenWieSieEingefuegtWerden) {
    const std::string port = std::to_string(dienst.port());
    const std::string ok = "Hallo Welt.";
    const Adressfall faelle[] = {
        {dienst.adresse() + "/v1/audio/transcriptions", ok, "POST /v1/audio/transcriptions HTTP/1.1"},
        {dienst.adresse() + "/v1/Audio/Transcriptions/", ok, "POST /v1/audio/transcriptions HTTP/1.1"},
        {"127.0.0.1:" + port + "/v1", ok, "POST /v1/audio/transcriptions HTTP/1.1"},
        {"localhost:" + port, ok, "POST /audio/transcriptions HTTP/1.1"},
        {"api.example/v1",
         "Fehler: Die Dienstadresse „api.example/v1\" nennt kein Schema: sie beginnt mit https:// (oder http:// für "
         "einen Server ohne TLS).",
         ""},
        {"http://nutzer:geheim@127.0.0.1:" + port + "/v1",
         "Fehler: Die Dienstadresse enthält Zugangsdaten vor „@\", die nicht gesendet werden: den Schlüssel unter "
         "„Token\" eintragen und die Adresse ohne sie.",
         ""},
        // Another scheme is never taken for HTTP: nothing goes out, not even to the service's port.
        {"ftp://127.0.0.1:" + port + "/v1",
         "Fehler: Die Dienstadresse beginnt mit „ftp://\": Orvane sendet nur an Adressen, die mit https:// (oder "
         "http:// für einen Server ohne TLS) beginnen.",
         ""},
        {"file:///etc/passwd",
         "Fehler: Die Dienstadresse beginnt mit „file://\": Orvane sendet nur an Adressen, die mit https:// (oder "
         "http:// für einen Server ohne TLS) beginnen.",
         ""},
        {"HTTP://127.0.0.1:" + port + "/v1", ok, "POST /v1/audio/transcriptions HTTP/1.1"},
        {dienst.adresse() + "/openai/deployments/x?api-version=2024-06-01",
         "Fehler: Die Dienstadresse enthält eine Abfrage oder einen Anker (?… oder #…), die nicht gesendet werden: die "
         "Adresse ohne sie eintragen.",
         ""},
    };
    for (const auto& f : faelle) {
        const std::size_t vorher = dienst.anfragen().size();
        EXPECT_EQ(senden(f.adresse), f.ergebnis) << f.adresse;
        const auto alle = dienst.anfragen();
        if (f.anfragezeile.empty()) {
            EXPECT_EQ(alle.size(), vorher) << f.adresse;
        } else {
            ASSERT_EQ(alle.size(), vorher + 1) << f.adresse;
            EXPECT_EQ(alle.back().zeile, f.anfragezeile) << f.adresse;
        }
    }
    // https:// to a server that speaks plain HTTP.
    {
        NurHttp nur_http;
        EXPECT_EQ(senden("https://127.0.0.1:" + std::to_string(nur_http.port()) + "/v1"),
                  "Fehler: TLS-Verbindung gescheitert — spricht der Server nur HTTP? Dann die Adresse mit http:// "
                  "beginnen");
    }
    // The Orvane service takes a loopback address without a scheme as well.
    konfig_aendern("schnittstelle", "orvane");
    dienst.folge({antwort(R"({"text": "Orvane.", "sekunden": 1})")});
    EXPECT_EQ(senden("localhost:" + port), "Orvane.");
    EXPECT_EQ(dienst.letzte().zeile, "POST /v1/sprechwerk HTTP/1.1");
}

struct Preisfall {
    const char* name;
    Wert preis_minute, token_ein, token_aus;
    const char* koerper;
    double erwartet_je_minute;  // US dollars per audio minute, or
    double erwartet_fest;       // a fixed amount (token prices), when per minute is 0
};

TEST_F(Dienstantworten, KostenNachMinutenAusserMitEigenenTokenpreisen) {
    const char* mit_usage =
        R"({"text": "Hallo.", "usage": {"type": "tokens", "input_tokens": 40, "output_tokens": 12, "total_tokens": 52}})";
    const char* ohne_usage = R"({"text": "Hallo."})";
    const Preisfall faelle[] = {
        {"tokens, no token prices", 0.5, 0.0, 0.0, mit_usage, 0.5, 0.0},
        {"tokens with token prices", 0.5, 2.5, 10.0, mit_usage, 0.0, 40 * 2.5e-6 + 12 * 10e-6},
        {"token prices, no tokens counted", 0.5, 2.5, 10.0, ohne_usage, 0.5, 0.0},
        {"decimal comma", "0,00067", 0.0, 0.0, ohne_usage, 0.00067, 0.0},
        {"decimal point in text", "0.00067", 0.0, 0.0, ohne_usage, 0.00067, 0.0},
        {"negative", -1, 0.0, 0.0, ohne_usage, 0.006, 0.0},
        {"null", nullptr, 0.0, 0.0, ohne_usage, 0.006, 0.0},
        {"text", "abc", 0.0, 0.0, ohne_usage, 0.006, 0.0},
    };
    for (const auto& f : faelle) {
        // Written by hand, as a user would: the file's reader takes what a save would refuse.
        test::datei_schreiben(KONFIG(), Wert{{"schnittstelle", "openai"},
                                             {"preis_minute", f.preis_minute},
                                             {"preis_token_ein", f.token_ein},
                                             {"preis_token_aus", f.token_aus}}
                                            .dump());
        dienst.folge({antwort(f.koerper)});
        Diktat d;
        test::ausgabe_von([&] { d = ueber_server(aufnahme, dienst.adresse(), "t", true, "", "de"); });
        EXPECT_EQ(d.sekunden, mp4_sekunden(test::datei_lesen(aufnahme))) << f.name << ": the audio's own seconds";
        EXPECT_NEAR(kosten(d.sekunden, d.nutzung), d.sekunden / 60.0 * f.erwartet_je_minute + f.erwartet_fest, 1e-12)
            << f.name;
    }
}

TEST_F(Dienstantworten, LangerPromptVerliertSeinenAnfangAnEinerWortgrenze) {
    std::string stil;
    for (int i = 0; i < 300; ++i) stil += "Übergrößenträger" + std::to_string(i) + " ";
    konfig_aendern("fachwoerter", Wert::array({"Kestrune", "Orvane"}));
    std::string prompt;
    dienst.folge({antwort(R"({"text": "x"})")});
    test::ausgabe_von([&] { ueber_server(aufnahme, dienst.adresse(), "t", true, stil, "de"); });
    for (const auto& t : test::mehrteil_zerlegen(dienst.letzte().kopf_wert("Content-Type"), dienst.letzte().koerper))
        if (t.name == "prompt") prompt = t.inhalt;
    // The last 198 style words, then the two terms: 200 words, the first one whole.
    EXPECT_TRUE(prompt.starts_with("Übergrößenträger102 Übergrößenträger103 ")) << prompt.substr(0, 80);
    EXPECT_TRUE(prompt.ends_with("Übergrößenträger299 Kestrune, Orvane")) << prompt.substr(prompt.size() - 80);
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), ' '), 199);
    // A short prompt goes as it is.
    EXPECT_EQ(prompt_gekuerzt("Förmlich. Kestrune"), "Förmlich. Kestrune");
}

TEST_F(Dienstantworten, EineTraeufelndeAntwortEndetAnDerGesamtgrenze) {
    // Each byte comes well within the step limit; only the limit of the whole attempt ends it.
    leitung_zeitlimit_ersetzen(std::chrono::milliseconds(1000));
    Schritt traeufeln = antwort(R"({"text": "Hallo Welt, das kommt sehr langsam."})");
    traeufeln.art = Schritt::Art::traeufeln;
    traeufeln.verzoegerung = 0.3;
    dienst.folge({traeufeln, traeufeln});
    const std::size_t vorher = dienst.anfragen().size();
    EXPECT_EQ(senden(), "Fehler: Zeitüberschreitung, nachdem die Anfrage ganz gesendet war — der Dienst hat sie "
                        "vielleicht erhalten (und berechnet), darum ging sie nicht noch einmal los.");
    EXPECT_EQ(dienst.anfragen().size() - vorher, 1u) << "a request that was sent is not repeated";
    EXPECT_TRUE(test::warten_bis(5, [&] { return dienst.verlassen() == 1; }));
}

TEST_F(Dienstantworten, LeeresNachreichenEntferntUndBuchtWasBerechnetWurde) {
    konfig_aendern("server", dienst.adresse());
    konfig_aendern("preis_minute", 0.006);
    fs::create_directories(UNERLEDIGT());
    const fs::path liegend = UNERLEDIGT() / aufnahme.filename();
    fs::copy_file(aufnahme, liegend);
    dienst.folge({antwort(R"({"text": ""})")});
    const std::string aus = test::ausgabe_von([] { nachreichen(); });
    EXPECT_NE(aus.find("sprechwerk-1700000000000.m4a: auch beim zweiten Mal kein Text — entfernt.\n"),
              std::string::npos)
        << aus;
    EXPECT_FALSE(fs::exists(liegend));
    const std::string buch = test::datei_lesen(LOG());
    ASSERT_EQ(std::count(buch.begin(), buch.end(), '\n'), 1) << buch;
    const double sekunden = *mp4_sekunden(test::datei_lesen(aufnahme));
    EXPECT_TRUE(buch.ends_with(format("\t%.6f\t0\n", sekunden / 60.0 * 0.006))) << buch;
    // Nothing is left to send again.
    const std::size_t vorher = dienst.anfragen().size();
    test::ausgabe_von([] { nachreichen(); });
    EXPECT_EQ(dienst.anfragen().size(), vorher);
}

}  // namespace
}  // namespace orvane
