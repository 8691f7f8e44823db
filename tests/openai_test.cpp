#include "basis/ausgabe.hpp"
#include "basis/datei.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "dictation/lauschen.hpp"
#include "ledger/verbrauch.hpp"
#include "pending/unerledigt.hpp"
#include "service/dienst.hpp"
#include "service/leitung.hpp"
#include "service/openai.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::Schritt;
using test::Teil;
using test::Testdienst;

using test::antwort;

// The fake endpoint's view: the request parsed strictly as multipart/form-data.
std::vector<Teil> teile_von(const test::Aufgezeichnet& a) {
    return test::mehrteil_zerlegen(a.kopf_wert("Content-Type"), a.koerper);
}

double ffprobe_sekunden(const fs::path& datei) {
    const auto l = test::ausfuehren({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                     "default=noprint_wrappers=1:nokey=1", datei.string()});
    return std::stod(l.aus);
}

class Openai : public testing::Test {
protected:
    void SetUp() override {
        leitung_vertrauen_ersetzen(Testdienst::ca_datei());
        // Repeated requests are counted here; the pause between them is the transport's own test.
        leitung_pause_ersetzen(0.01);
        if (auto alt = _leitung_tauschen(std::nullopt)) alt->verbindung->schliessen();
        konfig_aendern("schnittstelle", "openai");
        aufnahme = test::sprachaufnahme("Hallo Welt, das ist ein Test.", heim.pfad() / "sprechwerk-1700000000000.m4a");
        dienst.sonst(antwort(R"({"text": "Hallo Welt."})"));
    }
    void TearDown() override {
        leitung_vertrauen_ersetzen({});
        leitung_pause_ersetzen(0.5);
    }

    test::TempHeim heim;
    Testdienst dienst;
    fs::path aufnahme;
};

struct KoerperFall {
    const char* name;
    std::string sprache, stil, token;
    Wert fachwoerter;
    std::vector<std::pair<std::string, std::string>> felder;  // after the file part
    bool autorisiert;
};

TEST_F(Openai, MehrteiligerKoerperJeNachEinstellungen) {
    const KoerperFall faelle[] = {
        {"deutsch ohne prompt", "de", "", "sk-geheim", Wert::array(),
         {{"model", "whisper-1"}, {"response_format", "json"}, {"language", "de"}}, true},
        {"auto ohne sprache", "auto", "", "sk-geheim", Wert::array(), {{"model", "whisper-1"}, {"response_format", "json"}},
         true},
        {"leere sprache", "", "", "sk-geheim", Wert::array(), {{"model", "whisper-1"}, {"response_format", "json"}}, true},
        {"prompt aus stil und woertern", "de", "  Förmlich.\r\nKurz. ", "sk-geheim",
         Wert::array({"Redoded Digital", "Füllwörter"}),
         {{"model", "whisper-1"},
          {"response_format", "json"},
          {"language", "de"},
          {"prompt", "Förmlich.  Kurz. Redoded, Digital, Füllwörter"}},
         true},
        {"nur woerter, ohne schluessel", "de", "", "", Wert::array({"Kestrune"}),
         {{"model", "whisper-1"}, {"response_format", "json"}, {"language", "de"}, {"prompt", "Kestrune"}}, false},
        {"nur stil, schluessel aus leerzeichen", "en", "Bullet points", "  ", Wert::array(),
         {{"model", "whisper-1"}, {"response_format", "json"}, {"language", "en"}, {"prompt", "Bullet points"}}, false},
    };
    const std::string bytes = test::datei_lesen(aufnahme);
    for (const auto& f : faelle) {
        konfig_aendern("fachwoerter", f.fachwoerter);
        const Diktat d = ueber_server(aufnahme, dienst.adresse() + "/v1/", f.token, true, f.stil, f.sprache);
        EXPECT_EQ(d.text, "Hallo Welt.") << f.name;
        const auto a = dienst.letzte();
        EXPECT_EQ(a.zeile, "POST /v1/audio/transcriptions HTTP/1.1") << f.name;
        const std::string typ = a.kopf_wert("Content-Type");
        const std::string grenze = typ.substr(typ.find('=') + 1);
        EXPECT_EQ(a.kopf_roh, "Host: localhost:" + std::to_string(dienst.port()) +
                                  "\r\nAccept-Encoding: identity\r\nContent-Length: " +
                                  std::to_string(a.koerper.size()) +
                                  (f.autorisiert ? "\r\nAuthorization: Bearer sk-geheim" : "") +
                                  "\r\nContent-Type: multipart/form-data; boundary=" + grenze)
            << f.name;
        std::vector<Teil> erwartet{{"file", "aufnahme.m4a", "audio/mp4", bytes}};
        for (const auto& [name, wert] : f.felder) erwartet.push_back({name, "", "", wert});
        std::vector<Teil> teile;
        ASSERT_NO_THROW(teile = teile_von(a)) << f.name;
        EXPECT_EQ(teile, erwartet) << f.name;
        // The exact bytes: file part, then each field, CRLF everywhere, closing delimiter.
        std::string genau = "--" + grenze +
                            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"aufnahme.m4a\"\r\n"
                            "Content-Type: audio/mp4\r\n\r\n" + bytes;
        for (const auto& [name, wert] : f.felder)
            genau += "\r\n--" + grenze + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + wert;
        EXPECT_EQ(a.koerper, genau + "\r\n--" + grenze + "--\r\n") << f.name;
    }
    // Each request draws a boundary of its own.
    const auto alle = dienst.anfragen();
    EXPECT_NE(alle.at(0).kopf_wert("Content-Type"), alle.at(1).kopf_wert("Content-Type"));
}

TEST_F(Openai, ModellAusDenEinstellungen) {
    konfig_aendern("modell", "Systran/faster-whisper-large-v3");
    ueber_server(aufnahme, dienst.adresse(), "", true, "", "de");
    EXPECT_EQ(teile_von(dienst.letzte()).at(1), (Teil{"model", "", "", "Systran/faster-whisper-large-v3"}));
}

struct NutzungFall {
    const char* koerper;
    std::string text;
    std::optional<long long> ein, aus;
};

TEST_F(Openai, AntwortMitUndOhneUsage) {
    const double sekunden = ffprobe_sekunden(aufnahme);
    const NutzungFall faelle[] = {
        {R"({"text": "Hallo Welt."})", "Hallo Welt.", {}, {}},
        {R"({"text": "Hallo.", "usage": {"type": "tokens", "input_tokens": 40, "output_tokens": 12, "total_tokens": 52}})",
         "Hallo.", 40, 12},
        {R"({"text": "Hallo.", "usage": {"type": "duration", "seconds": 3}})", "Hallo.", {}, {}},
        {R"({"text": 5, "usage": "viel"})", "", {}, {}},
        {R"({"sekunden": 99})", "", {}, {}},
    };
    konfig_aendern("preis_minute", 0.5);
    for (const auto& f : faelle) {
        dienst.folge({antwort(f.koerper)});
        const Diktat d = ueber_server(aufnahme, dienst.adresse(), "t", true, "", "de");
        EXPECT_EQ(d.text, f.text) << f.koerper;
        EXPECT_NEAR(d.sekunden, sekunden, 0.05) << f.koerper;  // the recording's own length
        EXPECT_EQ(d.nutzung.prompt_tokens, f.ein) << f.koerper;
        EXPECT_EQ(d.nutzung.completion_tokens, f.aus) << f.koerper;
        EXPECT_EQ(d.dienst_sek, 0.0);
        // Priced by `preis_minute` × the recording's own minutes, counted tokens or not (own token
        // prices: see Dienstantworten).
        EXPECT_NEAR(kosten(d.sekunden, d.nutzung), d.sekunden / 60.0 * 0.5, 1e-12) << f.koerper;
    }
}

TEST_F(Openai, FehlerkoerperGibtDieMeldung) {
    const std::string lang(300, 'x');
    const std::tuple<int, std::string, std::string, int> faelle[] = {
        {401, R"({"error": {"message": "Incorrect API key provided: sk-…", "type": "invalid_request_error"}})",
         "Incorrect API key provided: sk-…", 1},
        {413, R"({"error": {"message": "Maximum content size limit exceeded"}})", "Maximum content size limit exceeded", 1},
        {429, R"({"error": {"message": "Rate limit reached"}})", "Rate limit reached", 2},
        {500, R"({"error": {"message": ")" + lang + R"("}})", std::string(200, 'x'), 2},
        {400, "<html>Bad Request</html>", "<html>Bad Request</html>", 1},
        {401, R"({"error": "kein Objekt"})", R"({"error": "kein Objekt"})", 1},
    };
    for (const auto& [status, koerper, meldung, anfragen] : faelle) {
        dienst.folge({antwort(koerper, status), antwort(koerper, status)});
        const std::size_t vorher = dienst.anfragen().size();
        std::optional<HttpFehler> fehler;
        test::ausgabe_von([&] {
            try {
                ueber_server(aufnahme, dienst.adresse(), "t", true, "", "de");
            } catch (const HttpFehler& e) {
                fehler = e;
            }
        });
        ASSERT_TRUE(fehler.has_value()) << status << " counts as success";
        EXPECT_EQ(fehler->status, status);
        EXPECT_EQ(fehler->nachricht, meldung) << koerper;
        EXPECT_NE(std::string(fehler->what()).find(meldung), std::string::npos);
        EXPECT_EQ(fehler->url, dienst.adresse() + "/audio/transcriptions");
        EXPECT_EQ(dienst.anfragen().size() - vorher, static_cast<std::size_t>(anfragen)) << status;
    }
}

TEST_F(Openai, KontingentUndSpiegelGehoerenNurZumOrvaneDienst) {
    konfig_aendern("server", dienst.adresse());
    konfig_aendern("server_token", "t");
    const Wert status = _dienst();
    EXPECT_EQ(status["erreichbar"], false);
    EXPECT_EQ(status["schnittstelle"], "openai");
    EXPECT_EQ(status["grund"], "Die OpenAI-kompatible Schnittstelle kennt keinen Kontingentstatus.");
    EXPECT_EQ(payg_spiegeln(konfig()), std::nullopt);
    EXPECT_EQ(dienst.verbindungen(), 0);
}

TEST_F(Openai, NachreichenOhneSchluesselSchreibtMinutenpreisInDasBuch) {
    konfig_aendern("server", dienst.adresse() + "/v1");
    konfig_aendern("preis_minute", 0.006);
    fs::create_directories(UNERLEDIGT());
    const fs::path liegend = UNERLEDIGT() / aufnahme.filename();
    fs::copy_file(aufnahme, liegend);
    const std::string aus = test::ausgabe_von([] { nachreichen(); });
    EXPECT_NE(aus.find("Hallo Welt."), std::string::npos) << aus;
    EXPECT_FALSE(fs::exists(liegend));
    const auto a = dienst.letzte();
    EXPECT_EQ(a.zeile, "POST /v1/audio/transcriptions HTTP/1.1");
    EXPECT_EQ(a.kopf_wert("Authorization"), "");
    EXPECT_EQ(teile_von(a).at(0).inhalt, test::datei_lesen(aufnahme));
    const std::string buch = test::datei_lesen(LOG());
    const auto felder = [&] {
        std::vector<std::string> f;
        std::string zeile = buch.substr(0, buch.find('\n'));
        for (std::size_t p = 0, e; p != std::string::npos; p = e == std::string::npos ? e : e + 1) {
            e = zeile.find('\t', p);
            f.push_back(zeile.substr(p, e == std::string::npos ? e : e - p));
        }
        return f;
    }();
    ASSERT_EQ(felder.size(), 6u) << buch;
    const double sekunden = ffprobe_sekunden(aufnahme);
    EXPECT_EQ(felder[1], std::to_string(static_cast<int>(sekunden)));
    EXPECT_EQ(felder[4], format("%.6f", sekunden / 60.0 * 0.006));
    EXPECT_EQ(std::count(buch.begin(), buch.end(), '\n'), 1);
}

TEST_F(Openai, FehlschlagBeimNachreichenLaesstDieAufnahmeLiegen) {
    konfig_aendern("server", dienst.adresse());
    fs::create_directories(UNERLEDIGT());
    const fs::path liegend = UNERLEDIGT() / aufnahme.filename();
    fs::copy_file(aufnahme, liegend);
    dienst.sonst(antwort(R"({"error": {"message": "Server überlastet"}})", 503));
    const std::string aus = test::ausgabe_von([] { nachreichen(); });
    EXPECT_NE(aus.find("Server überlastet — bleibt liegen."), std::string::npos) << aus;
    EXPECT_TRUE(fs::exists(liegend));
    EXPECT_EQ(dienst.anfragen().size(), 2u);
    EXPECT_FALSE(fs::exists(LOG()));
}

TEST(OpenaiEinstellungen, AlteDateienUndFalscheTypenLesenSichAlsOrvane) {
    test::TempHeim heim;
    EXPECT_FALSE(openai_gewaehlt(konfig()));
    EXPECT_EQ(konfig_text(konfig(), "modell"), "whisper-1");
    EXPECT_EQ(konfig_zahl(konfig(), "preis_minute"), 0.006);
    const std::pair<const char*, bool> faelle[] = {
        {R"({"server": "https://x", "server_token": "t"})", false},
        {R"({"schnittstelle": 5})", false},
        {R"({"schnittstelle": ["openai"]})", false},
        {R"({"schnittstelle": null})", false},
        {R"({"schnittstelle": "openai"})", true},
    };
    for (const auto& [inhalt, openai] : faelle) {
        test::datei_schreiben(KONFIG(), inhalt);
        EXPECT_EQ(openai_gewaehlt(konfig()), openai) << inhalt;
    }
    // A save of a file without the new keys writes them with their defaults after the known ones.
    test::datei_schreiben(KONFIG(), R"({"server": "https://x", "server_token": "t"})");
    konfig_aendern("sprache", "en");
    const Wert datei = json_lesen(test::datei_lesen(KONFIG()));
    EXPECT_EQ(datei["schnittstelle"], "orvane");
    EXPECT_EQ(datei["server"], "https://x");
}

TEST(Mp4Dauer, AusDemFilmkopfOderNichts) {
    test::TempHeim heim;
    const fs::path echt = test::sprachaufnahme("Eins zwei drei.", heim.pfad() / "a.m4a");
    const std::string bytes = test::datei_lesen(echt);
    ASSERT_TRUE(mp4_sekunden(bytes).has_value());
    EXPECT_NEAR(*mp4_sekunden(bytes), ffprobe_sekunden(echt), 0.05);
    const std::string kaputt[] = {"", "kein mp4", bytes.substr(0, bytes.size() / 2), std::string(16, '\xff')};
    for (const auto& k : kaputt) EXPECT_FALSE(mp4_sekunden(k).has_value()) << k.size();
}

TEST_F(Openai, VerbindungPruefenSchicktEineSekundeStille) {
    konfig_aendern("server", dienst.adresse() + "/v1");
    konfig_aendern("server_token", "sk-x");
    dienst.folge({antwort(R"({"text": ""})"), antwort(R"({"error": {"message": "Invalid model"}})", 400)});
    const Pruefung gut = verbindung_pruefen();
    EXPECT_TRUE(gut.ok);
    EXPECT_EQ(gut.zeile, "");
    const auto teile = teile_von(dienst.letzte());
    EXPECT_EQ(teile.at(0).dateiname, "stille.wav");
    EXPECT_EQ(teile.at(0).typ, "audio/wav");
    EXPECT_EQ(teile.at(0).inhalt.size(), 44u + 32000u);
    EXPECT_EQ(teile.at(0).inhalt.substr(0, 4), "RIFF");
    const Pruefung schlecht = verbindung_pruefen();
    EXPECT_FALSE(schlecht.ok);
    EXPECT_EQ(schlecht.zeile, "Dienst antwortet mit 400: Invalid model");
    EXPECT_FALSE(fs::exists(LOG()));
}

// The check of values not saved yet ends at its deadline, however slowly the answer trickles in
// (each byte well within the step limit), after one request.
TEST_F(Openai, VerbindungsprobeEndetAnIhrerFrist) {
    Wert k = konfig();
    k["server"] = dienst.adresse() + "/v1";
    test::Schritt traeufeln = antwort(R"({"text": "Das kommt sehr, sehr langsam."})");
    traeufeln.art = test::Schritt::Art::traeufeln;
    traeufeln.verzoegerung = 0.3;
    dienst.folge({traeufeln, traeufeln});
    const Pruefung p = verbindung_pruefen(k, std::chrono::steady_clock::now() + std::chrono::milliseconds(1500));
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.zeile, "Fehler: Zeitüberschreitung, nachdem die Anfrage ganz gesendet war — der Dienst hat sie "
                       "vielleicht erhalten (und berechnet), darum ging sie nicht noch einmal los.");
    EXPECT_EQ(dienst.anfragen().size(), 1u);
}

// The start's access check: under "openai" the address is enough, the Orvane service needs a token.
TEST(OpenaiZugang, LeererSchluesselGenuegtNurFuerOpenai) {
    test::TempHeim heim;
    fs::create_directories(heim.pfad() / "bin");
    test::skript_schreiben(heim.pfad() / "bin" / "xdg-open", "exit 0");
    test::pfad_voran(heim.pfad() / "bin");
    // A running instance: it holds the instance lock and answers the health check.
    Fd sperre = datei_oeffnen(SPERRE(), O_RDWR | O_CREAT);
    ASSERT_TRUE(sperren_versuchen(sperre, SPERRE()));
    Testdienst instanz(Testdienst::Art::http);
    instanz.sonst(antwort(R"({"programm": "sprechwerk", "daten": ")" + daten_kennung() + "\"}"));
    test::datei_schreiben(MARKE(), "http://127.0.0.1:" + std::to_string(instanz.port()) + "/?t=x\n");
    const std::tuple<const char*, int, const char*> faelle[] = {
        {"openai", 0, "Orvane läuft bereits"},
        {"orvane", 1, "Orvane ist noch nicht eingerichtet"},
    };
    for (const auto& [schnittstelle, status, zeile] : faelle) {
        konfig_speichern(Wert{{"server", "http://127.0.0.1:8080/v1"}, {"server_token", ""}, {"schnittstelle", schnittstelle}});
        const auto l = test::sprechwerk({});
        EXPECT_EQ(l.status, status) << schnittstelle << l.aus << l.fehler;
        EXPECT_NE((l.aus + l.fehler).find(zeile), std::string::npos) << schnittstelle << l.aus << l.fehler;
    }
}

}  // namespace
}  // namespace orvane
