// The running program on the test desktop: `sprechwerk --letzten-einfuegen` pastes the newest
// history text into the focused field (and with an empty history says so and pastes nothing), and a
// dictation that fails in a program without a terminal shows as a desktop notification (a stand-in
// notification server on the session bus) and on the page.
#include "basis/daten.hpp"
#include "basis/json_text.hpp"
#include "basis/konfig.hpp"
#include "ledger/verlauf.hpp"
#include "pending/unerledigt.hpp"
#include "service/leitung.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <thread>

namespace orvane {
namespace {
namespace fs = std::filesystem;
using test::Hintergrundlauf;

struct AmDesktop : ::testing::Test {
    test::TempHeim heim;
    test::Testdienst dienst{test::Testdienst::Art::http};
    fs::path laufzeit = heim.pfad() / "laufzeit";
    std::string alte_laufzeit;

    void SetUp() override {
        test::sitzungsbus();
        test::x_server();
        test::ton_server();
        alte_laufzeit = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        fs::create_directories(laufzeit);
        ::chmod(laufzeit.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", laufzeit.c_str(), 1);
    }
    void TearDown() override { ::setenv("XDG_RUNTIME_DIR", alte_laufzeit.c_str(), 1); }

    void befehl(const char* option) {
        const test::Lauf l = test::sprechwerk({option}, 20);
        EXPECT_EQ(l.status, 0) << option << ": " << l.fehler;
    }
    // One dictation started and ended by remote commands, with speech in between.
    void diktieren(const fs::path& sprache, Hintergrundlauf& p) {
        befehl("--taste-umschalten");
        ASSERT_TRUE(test::warten_bis(20, test::aufnahme_im_tonserver)) << p.aus();
        test::abspielen(sprache);
        befehl("--taste-umschalten");
    }
    // A GET of the running program's control server, with its key.
    Wert seite(const std::string& pfad) {
        const std::string adresse = getrimmt(test::datei_lesen(MARKE()));
        const size_t frage = adresse.find("/?t=");
        if (frage == std::string::npos) return nullptr;
        auto v = leitung_oeffnen(adresse.substr(0, frage), std::chrono::seconds(10));
        v->senden("GET", pfad + adresse.substr(frage + 1), "", {});
        const Antwort a = v->lesen();
        v->schliessen();
        return a.status == 200 ? json_lesen(a.koerper) : Wert(nullptr);
    }
};

TEST_F(AmDesktop, LetztenEinfuegenFuegtDenNeuestenTextEinUndOhneVerlaufNichts) {
    konfig_speichern(Wert{{"server", dienst.adresse()}, {"server_token", "geheim"}, {"taste", "fn"}, {"toene", false}});
    verlauf_notieren("Der ältere Text.", Ablage::eingefuegt);
    verlauf_notieren("Noch einmal, bitte.", Ablage::kopiert);
    Hintergrundlauf feld({TEXTFENSTER, "feld"});
    ASSERT_TRUE(feld.warte_auf("bereit", 30)) << feld.aus();
    Hintergrundlauf p({"script", "-qfec", SPRECHWERK_BIN, "/dev/null"});
    ASSERT_TRUE(p.warte_auf("Bereit.", 30)) << p.aus();

    befehl("--letzten-einfuegen");
    ASSERT_TRUE(feld.warte_auf("text:Noch einmal, bitte.\n", 20)) << feld.aus() << p.aus();
    EXPECT_TRUE(p.warte_auf("Letzter Text eingefügt.", 10)) << p.aus();
    EXPECT_EQ(verlauf_lesen()["eintraege"].size(), 2u) << "pasting again adds no entry";
    EXPECT_EQ(dienst.verbindungen(), 0) << "nothing is sent";

    ASSERT_TRUE(verlauf_loeschen());
    const test::Lauf leer = test::sprechwerk({"--letzten-einfuegen"}, 20);
    EXPECT_EQ(leer.status, 1);
    EXPECT_EQ(leer.fehler, "--letzten-einfuegen: Der Verlauf ist leer: kein Text zum Einfügen.\n");
    EXPECT_TRUE(p.warte_auf("Letzten Text einfügen: Der Verlauf ist leer", 10)) << p.aus();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(feld.aus().find("text:Noch einmal, bitte.Noch"), std::string::npos) << feld.aus();
}

// Started as from the application menu (no terminal): a dictation the service does not take shows
// a notification that says what to do, the recording waits with its reason, and the page names the
// failure; an access refused is named as such, and the key the service quoted is not shown.
TEST_F(AmDesktop, OhneTerminalKommenFehlschlaegeAlsMitteilungUndAufDieSeite) {
    Hintergrundlauf hinweise({HINWEISEMPFANG});
    ASSERT_TRUE(hinweise.warte_auf("bereit\n", 20)) << hinweise.aus();
    // The OpenAI-compatible interface asks the service nothing for the page's status: the service
    // sees the dictations alone.
    konfig_speichern(Wert{{"schnittstelle", "openai"}, {"server", dienst.adresse() + "/v1"},
                          {"server_token", "geheim-schluessel"}, {"taste", "fn"}, {"toene", false}});
    // The refusal quotes the key, as some services do.
    dienst.folge({test::antwort(503), test::antwort(503),
                  test::antwort(R"({"error": {"message": "Incorrect API key provided: geheim-schluessel"}})", 401)});
    const fs::path sprache = test::sprache_wav("Guten Morgen, das ist ein Diktat.", heim.pfad());
    Hintergrundlauf p({SPRECHWERK_BIN});
    ASSERT_TRUE(p.warte_auf("Bereit.", 60)) << p.aus();

    diktieren(sprache, p);
    ASSERT_TRUE(hinweise.warte_auf("hinweis:Diktat nicht angekommen|", 60)) << hinweise.aus() << p.aus();
    ASSERT_TRUE(hinweise.warte_auf("Wartende Aufnahmen", 5)) << hinweise.aus();
    EXPECT_NE(hinweise.aus().find("503"), std::string::npos) << hinweise.aus();
    ASSERT_TRUE(test::warten_bis(20, [] { return offene_aufnahmen().size() == 1; })) << p.aus();
    const auto liste = wartende();
    ASSERT_EQ(liste.size(), 1u);
    EXPECT_NE(liste[0].grund.find("503"), std::string::npos) << liste[0].grund;
    const Wert stand = seite("/api/wartend");
    ASSERT_TRUE(stand.is_object()) << p.aus();
    EXPECT_EQ(stand["stoerung"]["titel"], "Diktat nicht angekommen") << stand.dump();
    ASSERT_EQ(stand["aufnahmen"].size(), 1u) << stand.dump();
    EXPECT_EQ(stand["aufnahmen"][0]["grund"], liste[0].grund);

    diktieren(sprache, p);
    ASSERT_TRUE(hinweise.warte_auf("hinweis:Zugang abgelehnt|", 60)) << hinweise.aus() << p.aus();
    EXPECT_TRUE(test::warten_bis(20, [] { return offene_aufnahmen().size() == 2; })) << p.aus();
    EXPECT_EQ(seite("/api/wartend")["stoerung"]["titel"], "Zugang abgelehnt");
    const std::string alles = hinweise.aus();
    EXPECT_NE(alles.find("Incorrect API key provided: …"), std::string::npos) << alles;
    EXPECT_EQ(alles.find("geheim-schluessel"), std::string::npos) << alles;
    for (const Wartend& w : wartende()) EXPECT_EQ(w.grund.find("geheim-schluessel"), std::string::npos) << w.grund;
    EXPECT_EQ(p.beenden(), 0) << p.aus();
    // Nor in the program's own lines (the log of a start from the menu).
    EXPECT_NE(p.aus().find("Incorrect API key provided: …"), std::string::npos) << p.aus();
    EXPECT_EQ(p.aus().find("geheim-schluessel"), std::string::npos) << p.aus();
}

}  // namespace
}  // namespace orvane
