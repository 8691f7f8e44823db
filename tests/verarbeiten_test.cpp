#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "delivery/einfuegen.hpp"
#include "dictation/sprechwerk.hpp"
#include "dictation/verarbeiten.hpp"
#include "feedback/overlay.hpp"
#include "ledger/probediktat.hpp"
#include "ledger/verlauf.hpp"
#include "pending/unerledigt.hpp"
#include "plattform/fokus.hpp"
#include "plattform/pillenfenster.hpp"
#include "service/leitung.hpp"
#include "system/stoerung.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/toene_mitschnitt.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace orvane {
namespace {
namespace fs = std::filesystem;

class Element : public Fokuselement {
public:
    Element(bool einstellbar, Rolle rolle) : einstellbar_(einstellbar), rolle_(std::move(rolle)) {}
    std::optional<bool> wert_einstellbar() override { return einstellbar_; }
    std::optional<Rolle> rolle() override { return rolle_; }
    bool terminal() override { return false; }

private:
    bool einstellbar_;
    Rolle rolle_;
};

using test::antwort;

// A finished recording handed to the processing, with the service, the clipboard and the sound
// player replaced by stand-ins that record what reaches them.
struct Verarbeitung : ::testing::Test {
    test::TempHeim heim;
    test::Testdienst dienst{test::Testdienst::Art::http};
    Einfuegewege alte_wege = _einfuegewege();
    std::string ablage;
    int tastendruecke = 0;
    bool feld_im_fokus = true;
    test::ToeneMitschnitt toene;
    fs::path aufnahme;
    Sprechwerk werk{std::make_unique<PillenfensterOhneAnzeige>()};

    void SetUp() override {
        // Repeated requests are counted here; the pause between them is the transport's own test.
        leitung_pause_ersetzen(0.01);
        konfig_speichern(Wert{{"server", dienst.adresse()}, {"server_token", "geheim"}});
        auto& w = _einfuegewege();
        w.lesen = [this] { return std::optional<std::string>(ablage); };
        w.leeren = [this] { ablage.clear(); };
        w.setzen = [this](const std::string& t) { ablage = t; };
        w.tauschen = [this](const std::string& erwartet, const std::string& neu) {
            if (ablage != erwartet) return false;
            ablage = neu;
            return true;
        };
        w.fokus = [this]() -> std::unique_ptr<Fokuselement> {
            return feld_im_fokus ? std::make_unique<Element>(true, Rolle{Rollenart::textfeld, "entry"})
                                 : std::make_unique<Element>(false, Rolle{Rollenart::sonstige, "push button"});
        };
        w.tastendruck = [this](bool) { return [this] { ++tastendruecke; }; };
        aufnahme = test::sprachaufnahme("Guten Morgen", heim.pfad() / "sprechwerk-4711.m4a");
        werk.lauf = 7;
        werk.overlay->modus = Modus::denkt;
    }
    void TearDown() override {
        leitung_pause_ersetzen(0.5);
        _einfuegewege() = alte_wege;
        std::error_code ec;
        fs::remove(aufnahme, ec);
    }

    std::string verarbeiten(long lauf = 7) {
        testing::internal::CaptureStdout();
        _verarbeiten(werk, aufnahme, lauf, {}, std::nullopt);
        return testing::internal::GetCapturedStdout();
    }
    // The names of the sounds played, one a line.
    std::string gespielt(size_t anzahl = 1) {
        std::string namen;
        for (const std::string& datei : toene.warten_auf(anzahl)) namen += fs::path(datei).stem().string() + "\n";
        return namen;
    }
    size_t ledgerzeilen() {
        std::string log = test::datei_lesen(LOG());
        return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    }
    std::vector<fs::path> wartend() {
        std::vector<fs::path> p;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(UNERLEDIGT(), ec)) p.push_back(e.path());
        return p;
    }
};

TEST_F(Verarbeitung, TextEingefuegtZeileImBuchUndAufnahmeGeloescht) {
    dienst.folge({antwort(R"({"text": "drei  Wörter\n hier", "sekunden": 2.5})")});
    std::string aus = verarbeiten();
    EXPECT_EQ(ablage, "drei  Wörter\n hier");
    EXPECT_EQ(tastendruecke, 1);
    EXPECT_EQ(werk.overlay->modus.load(), Modus::keiner);
    EXPECT_EQ(gespielt(), "Pop\n");
    EXPECT_EQ(ledgerzeilen(), 1u);
    EXPECT_NE(test::datei_lesen(LOG()).find("\t3\n"), std::string::npos) << "three words: " << test::datei_lesen(LOG());
    EXPECT_FALSE(fs::exists(aufnahme));
    EXPECT_TRUE(wartend().empty());
    EXPECT_EQ(aus.find("Es liegen"), std::string::npos);
    ASSERT_EQ(dienst.anfragen().size(), 1u);
    EXPECT_EQ(dienst.anfragen()[0].kopf_wert("Authorization"), "Bearer geheim");
    const Wert verlauf = verlauf_lesen()["eintraege"];
    ASSERT_EQ(verlauf.size(), 1u);
    EXPECT_EQ(verlauf[0]["text"], "drei  Wörter\n hier");
    EXPECT_EQ(verlauf[0]["woerter"], 3);
    EXPECT_EQ(verlauf[0]["ablage"], "eingefuegt");
}

TEST_F(Verarbeitung, OhneEingabefeldKopiertMitZeileImBuch) {
    feld_im_fokus = false;
    std::string aus = verarbeiten();
    EXPECT_EQ(tastendruecke, 0);
    EXPECT_EQ(ablage, "Hallo Welt.");
    EXPECT_EQ(werk.overlay->modus.load(), Modus::kopiert);
    EXPECT_EQ(gespielt(), "Tink\n");
    EXPECT_EQ(ledgerzeilen(), 1u) << "the service was used";
    EXPECT_FALSE(fs::exists(aufnahme));
    EXPECT_NE(aus.find("Kein Eingabefeld im Fokus (push button)"), std::string::npos) << aus;
    const Wert verlauf = verlauf_lesen()["eintraege"];
    ASSERT_EQ(verlauf.size(), 1u);
    EXPECT_EQ(verlauf[0]["text"], "Hallo Welt.");
    EXPECT_EQ(verlauf[0]["ablage"], "kopiert");
}

// A paste that fails after the text came back: the service has billed it, so its ledger line is
// written; the text never arrived anywhere, so the recording stays for a later resubmission, with
// the text kept beside it so that it is not sent and billed again.
TEST_F(Verarbeitung, EinfuegenScheitertBuchzeileBleibtAufnahmeBleibtMitIhremText) {
    _einfuegewege().setzen = [](const std::string&) { throw std::runtime_error("Zwischenablage weg"); };
    const std::string aus = verarbeiten();
    EXPECT_EQ(ledgerzeilen(), 1u);
    EXPECT_EQ(werk.overlay->modus.load(), Modus::fehler);
    EXPECT_NE(aus.find("Fehler: Zwischenablage weg"), std::string::npos) << aus;
    auto liegen = wartend();
    std::sort(liegen.begin(), liegen.end());
    ASSERT_EQ(liegen.size(), 3u) << aus;
    EXPECT_EQ(liegen[0].filename(), "sprechwerk-4711.grund");
    EXPECT_EQ(liegen[1].filename(), "sprechwerk-4711.m4a");
    EXPECT_EQ(liegen[2].filename(), "sprechwerk-4711.txt");
    EXPECT_EQ(test::datei_lesen(liegen[0]), "Der Text kam an, ließ sich aber nicht einfügen (Zwischenablage weg).\n");
    EXPECT_EQ(test::datei_lesen(liegen[2]), "Hallo Welt.");
    EXPECT_EQ(verlauf_lesen()["eintraege"], Wert::array()) << "the text arrived nowhere yet";
}

// While the text is pasted (the longest step after the answer, where a kill or crash is most
// likely to hit), the billed text already lies beside the recording and its ledger line is written:
// a process dying here leaves both for the next start to keep, and nothing is billed twice.
TEST_F(Verarbeitung, BeimEinfuegenSindTextUndBuchzeileSchonSicher) {
    std::optional<std::string> behalten;
    std::size_t zeilen = 0;
    _einfuegewege().setzen = [&](const std::string& t) {
        behalten = behaltener_text(aufnahme);
        zeilen = ledgerzeilen();
        ablage = t;
    };
    verarbeiten();
    EXPECT_EQ(behalten, std::optional<std::string>("Hallo Welt."));
    EXPECT_EQ(zeilen, 1u);
    EXPECT_EQ(ablage, "Hallo Welt.");
    EXPECT_FALSE(fs::exists(aufnahme));
    EXPECT_FALSE(fs::exists(fs::path(aufnahme).replace_extension(".txt"))) << "delivered: the kept text goes too";
}

struct Fehlausgang {
    std::vector<test::Schritt> antworten;
    std::string zeile;
    bool aufgehoben;
    bool openai_aufgehoben = true;   // under the OpenAI-compatible interface every failure stays pending
    std::size_t openai_buch = 0;     // ledger lines there: an empty answer was billed all the same
    Modus pille = Modus::fehler;
};

TEST_F(Verarbeitung, FehlausgaengeNachDerTabelle) {
    const test::Schritt leer = antwort(R"({"text": "", "sekunden": 1})");
    const Fehlausgang faelle[] = {
        {{leer}, "Kein Text erkannt — die Aufnahme bleibt für sprechwerk --nachreichen.\n", true, true, 1, Modus::nichts},
        {{antwort("nein", 401)}, "Dienst antwortet mit 401: nein — Zugang abgelehnt, Schlüssel (Token) prüfen.\n", false},
        {{antwort("zu lang", 413)},
         "Dienst antwortet mit 413: zu lang — Die Aufnahme ist größer, als der Dienst annimmt.\n", false},
        {{antwort("", 429), antwort("", 429)}, "Dienst antwortet mit 429 — Zu viele Anfragen oder Kontingent aufgebraucht.\n",
         true},
        {{antwort("", 500), antwort("", 500)}, "Dienst antwortet mit 500.\n", true},
        {{antwort("kein json", 200)}, "Fehler: ", true},
        {{[] {
             test::Schritt s;  // an answer without end: cut off, and the recording is kept
             s.art = test::Schritt::Art::endlos;
             return s;
         }()},
         "Fehler: Die Antwort des Dienstes ist größer als 4 MiB.\n",
         true},
    };
    // Both interfaces end alike, but for what the Orvane service means by 401 and 413 ("never"), and
    // for an empty answer, which only OpenAI-compatible services bill.
    for (const char* schnittstelle : {"orvane", "openai"})
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.zeile + schnittstelle);
        const bool openai = std::string(schnittstelle) == "openai";
        konfig_aendern("schnittstelle", schnittstelle);
        toene.vergessen();
        fs::remove_all(UNERLEDIGT());
        fs::remove(LOG());
        if (!fs::exists(aufnahme)) test::sprachaufnahme("Guten Morgen", aufnahme);
        werk.overlay->modus = Modus::denkt;
        dienst.folge(f.antworten);
        std::string aus = verarbeiten();
        if (!f.zeile.empty()) {
            EXPECT_NE(aus.find(f.zeile), std::string::npos) << aus;
        }
        EXPECT_EQ(werk.overlay->modus.load(), f.pille);
        EXPECT_EQ(gespielt(), "Basso\n");
        EXPECT_EQ(ledgerzeilen(), openai ? f.openai_buch : 0u);
        EXPECT_FALSE(fs::exists(aufnahme));
        auto w = wartend();
        std::sort(w.begin(), w.end());
        const bool aufgehoben = openai ? f.openai_aufgehoben : f.aufgehoben;
        // A recording kept has the reason beside it.
        EXPECT_EQ(w.size(), aufgehoben ? 2u : 0u);
        if (aufgehoben && w.size() == 2) {
            EXPECT_EQ(w[0].filename(), "sprechwerk-4711.grund");
            EXPECT_NE(test::datei_lesen(w[0]), "");
            EXPECT_EQ(w[1].filename(), "sprechwerk-4711.m4a");
            EXPECT_NE(aus.find("Aufnahme aufgehoben: sprechwerk-4711.m4a\n"), std::string::npos) << aus;
        }
    }
}

// The request went out whole on the connection opened during the recording, then the connection
// broke before the answer: the service may have billed it, so it is not sent a second time; the
// recording waits for --nachreichen with the reason saying so.
TEST_F(Verarbeitung, GanzGesendetDannAbgebrochenGehtNichtNochEinmalUndBleibtMitGrund) {
    for (const auto art : {test::Schritt::Art::zuruecksetzen, test::Schritt::Art::abbrechen_beim_antworten}) {
        SCOPED_TRACE(static_cast<int>(art));
        fs::remove_all(UNERLEDIGT());
        if (!fs::exists(aufnahme)) test::sprachaufnahme("Guten Morgen", aufnahme);
        const auto vorher = dienst.anfragen().size();
        test::Schritt bruch;
        bruch.art = art;
        dienst.folge({bruch, antwort(R"({"text": "zweimal berechnet", "sekunden": 2})")});
        const int verbunden = dienst.verbindungen();
        leitung::bauen();  // the connection a recording's start opens
        const std::string aus = verarbeiten();
        const auto anfragen = dienst.anfragen();
        ASSERT_EQ(anfragen.size(), vorher + 1) << aus;
        EXPECT_TRUE(anfragen.back().ganz);
        EXPECT_EQ(anfragen.back().verbindung, verbunden + 1) << "the connection opened during the recording";
        const std::string vielleicht = "nachdem die Anfrage ganz gesendet war — der Dienst hat sie vielleicht erhalten";
        EXPECT_NE(aus.find(vielleicht), std::string::npos) << aus;
        EXPECT_EQ(aus.find("noch ein Versuch"), std::string::npos) << aus;
        EXPECT_NE(aus.find("Aufnahme aufgehoben: sprechwerk-4711.m4a\n"), std::string::npos) << aus;
        EXPECT_TRUE(fs::exists(UNERLEDIGT() / "sprechwerk-4711.m4a"));
        EXPECT_NE(test::datei_lesen(UNERLEDIGT() / "sprechwerk-4711.grund").find(vielleicht), std::string::npos);
        EXPECT_EQ(werk.overlay->modus.load(), Modus::fehler);
        EXPECT_EQ(ablage, "");
        EXPECT_EQ(ledgerzeilen(), 0u);
        toene.vergessen();
        werk.overlay->modus = Modus::denkt;
    }
}

// A recording whose file broke off before its end (a full disk) is never a plain success: its
// text is pasted, and the line, the pill, the sound and the page's latest failure say that it is
// incomplete; kept for a resend, its reason says so too.
TEST_F(Verarbeitung, UnvollstaendigeAufnahmeIstKeinGlatterErfolg) {
    const std::string satz = "Die Aufnahme ist unvollständig: nur die ersten 1,0 s kamen in die Datei (kein Platz).";
    unvollstaendig_merken(aufnahme, satz);
    dienst.folge({antwort(R"({"text": "Guten Morgen", "sekunden": 1})")});
    std::string aus = verarbeiten();
    EXPECT_EQ(ablage, "Guten Morgen");
    EXPECT_NE(aus.find("1 s · 2 Wörter · "), std::string::npos) << aus;
    EXPECT_NE(aus.find(satz + " Der Text enthält nur diesen Teil.\n"), std::string::npos) << aus;
    EXPECT_EQ(werk.overlay->modus.load(), Modus::fehler);
    EXPECT_EQ(gespielt(2), "Pop\nBasso\n");
    const auto letzte = letzte_stoerung();
    ASSERT_TRUE(letzte.has_value());
    EXPECT_EQ(letzte->titel, "Aufnahme unvollständig");
    EXPECT_NE(letzte->text.find(satz), std::string::npos) << letzte->text;
    EXPECT_EQ(ledgerzeilen(), 1u);
    EXPECT_FALSE(unvollstaendig_nehmen(aufnahme)) << "taken once";
    stoerung_vorbei();

    test::sprachaufnahme("Guten Morgen", aufnahme);
    toene.vergessen();
    unvollstaendig_merken(aufnahme, satz);
    dienst.folge({antwort(500), antwort(500)});
    aus = verarbeiten();
    EXPECT_EQ(werk.overlay->modus.load(), Modus::fehler);
    ASSERT_EQ(wartend().size(), 2u) << aus;
    EXPECT_TRUE(behaltener_grund(UNERLEDIGT() / "sprechwerk-4711.m4a").starts_with(satz + " Dienst antwortet mit 500"))
        << behaltener_grund(UNERLEDIGT() / "sprechwerk-4711.m4a");
    stoerung_vorbei();
}

TEST_F(Verarbeitung, NeuereAufnahmeBehaeltIhreAnzeigeAllesAndereGeschieht) {
    werk.lauf = 8;
    werk.overlay->modus = Modus::hoert;
    verarbeiten(7);
    EXPECT_EQ(werk.overlay->modus.load(), Modus::hoert);
    EXPECT_EQ(gespielt(), "Pop\n");
    EXPECT_EQ(ledgerzeilen(), 1u);
    EXPECT_FALSE(fs::exists(aufnahme));

    test::sprachaufnahme("Guten Morgen", aufnahme);
    werk.overlay->modus = Modus::pause;
    dienst.folge({antwort(500), antwort(500)});
    verarbeiten(7);
    EXPECT_EQ(werk.overlay->modus.load(), Modus::pause) << "the final step leaves it too";
    EXPECT_EQ(wartend().size(), 2u) << "the recording and its reason";
}

TEST_F(Verarbeitung, HinweisAufWartendeNachDerBuchzeile) {
    fs::create_directories(UNERLEDIGT());
    for (int i = 1; i <= 4; ++i) test::datei_schreiben(UNERLEDIGT() / ("sprechwerk-" + std::to_string(i) + ".m4a"), "x");
    std::string aus = verarbeiten();
    size_t hinweis = aus.find("Es liegen 4 Aufnahmen von früher bereit: sprechwerk --nachreichen\n");
    ASSERT_NE(hinweis, std::string::npos) << aus;
    EXPECT_EQ(hinweis + std::string("Es liegen 4 Aufnahmen von früher bereit: sprechwerk --nachreichen\n").size(),
              aus.size())
        << "it is the last line";
}

// While the settings page waits for a trial dictation, the text goes to the page, not to the cursor;
// it is billed, counted and kept in the history like any other. A failure reaches the waiting page
// as its line, and the page goes on waiting.
TEST_F(Verarbeitung, ProbediktatGehtAnDieSeiteStattAnDenCursor) {
    struct Aufgeben {
        ~Aufgeben() { probediktat().beenden(); }  // a failed check leaves no page waiting for later tests
    } aufgeben;
    probediktat().beginnen();
    dienst.folge({antwort(500), antwort(500), antwort(R"({"text": "Probe eins zwei", "sekunden": 2})")});
    verarbeiten();
    const Probediktat::Stand gescheitert = probediktat().stand();
    EXPECT_TRUE(gescheitert.wartet);
    EXPECT_FALSE(gescheitert.text.has_value());
    EXPECT_EQ(gescheitert.fehler.rfind("Dienst antwortet mit 500", 0), 0u) << gescheitert.fehler;
    EXPECT_EQ(ledgerzeilen(), 0u);

    aufnahme = test::sprachaufnahme("Guten Morgen", heim.pfad() / "sprechwerk-4712.m4a");
    verarbeiten();
    const Probediktat::Stand da = probediktat().stand();
    EXPECT_FALSE(da.wartet) << "one text ends the wait";
    EXPECT_EQ(da.text, "Probe eins zwei");
    EXPECT_EQ(da.fehler, "");
    EXPECT_EQ(ablage, "") << "nothing on the clipboard";
    EXPECT_EQ(tastendruecke, 0) << "nothing pasted";
    EXPECT_EQ(werk.overlay->modus.load(), Modus::keiner);
    EXPECT_EQ(gespielt(2), "Basso\nPop\n");
    EXPECT_EQ(ledgerzeilen(), 1u);
    EXPECT_FALSE(fs::exists(aufnahme));
    const Wert verlauf = verlauf_lesen()["eintraege"];
    ASSERT_EQ(verlauf.size(), 1u);
    EXPECT_EQ(verlauf[0]["ablage"], "seite");

    // The next dictation goes to the cursor again.
    aufnahme = test::sprachaufnahme("Guten Morgen", heim.pfad() / "sprechwerk-4713.m4a");
    dienst.folge({antwort(R"({"text": "Wieder normal", "sekunden": 2})")});
    verarbeiten();
    EXPECT_EQ(ablage, "Wieder normal");
    EXPECT_EQ(tastendruecke, 1);
    EXPECT_EQ(probediktat().stand().text, "Probe eins zwei");
}

}  // namespace
}  // namespace orvane
