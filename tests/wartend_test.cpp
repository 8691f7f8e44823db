// Waiting recordings: their reason beside them, the list the page shows, sending one again from the
// running program while `sprechwerk --nachreichen` runs in a terminal (never twice at once), the
// control server's routes; the failures said to the user; pasting the last text again.
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "dictation/fernbefehl.hpp"
#include "dictation/wartend.hpp"
#include "dictation/wiederholen.hpp"
#include "fenster/dienstwege.hpp"
#include "fenster/steuerung.hpp"
#include "ledger/verlauf.hpp"
#include "pending/unerledigt.hpp"
#include "plattform/anschluss.hpp"
#include "system/stoerung.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::datei_lesen;
using test::Schritt;
using test::Testdienst;

std::string name_fuer(long long ms) { return "sprechwerk-" + std::to_string(ms) + ".m4a"; }

long zeilen(const fs::path& datei) {
    const std::string s = datei_lesen(datei);
    return std::count(s.begin(), s.end(), '\n');
}

TEST(Wartend, DerGrundLiegtDanebenGehtMitUndDieListeNenntZeitLaengeUndGrund) {
    test::TempHeim heim;
    const fs::path quelle = test::sprachaufnahme("Eine kurze Aufnahme.", heim.pfad() / "tmp" / name_fuer(1765870000123));
    const auto neu = beiseite(quelle, "Dienst antwortet mit 503: belegt\nzweite Zeile");
    ASSERT_TRUE(neu.has_value());
    const fs::path grund = fs::path(*neu).replace_extension(".grund");
    EXPECT_EQ(datei_lesen(grund), "Dienst antwortet mit 503: belegt zweite Zeile\n");
    struct stat st{};
    ASSERT_EQ(::stat(grund.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto liste = wartende();
    ASSERT_EQ(liste.size(), 1u);
    EXPECT_EQ(liste[0].pfad, *neu);
    EXPECT_EQ(liste[0].ms, 1765870000123);
    EXPECT_EQ(liste[0].grund, "Dienst antwortet mit 503: belegt zweite Zeile");
    EXPECT_FALSE(liste[0].mit_text);
    ASSERT_TRUE(liste[0].sekunden.has_value());
    EXPECT_GT(*liste[0].sekunden, 0.5);
    EXPECT_LT(*liste[0].sekunden, 10.0);

    // A recording replaced under the same name takes no stale reason along; deleting takes both.
    const fs::path zweite = heim.pfad() / "tmp" / name_fuer(1765870000123);
    test::datei_schreiben(zweite, "x");
    ASSERT_TRUE(beiseite(zweite).has_value());
    EXPECT_FALSE(fs::exists(grund));
    grund_behalten(*neu, "neu");
    ASSERT_TRUE(wartende_loeschen(*neu));
    EXPECT_FALSE(fs::exists(*neu));
    EXPECT_FALSE(fs::exists(grund));
}

// The running program (the page's "Erneut senden") and `sprechwerk --nachreichen` in a terminal
// meet at the same recording: whoever holds its lock sends it, the other passes it by. One request,
// one ledger line, one history entry, whichever came first.
struct Gleichzeitig : ::testing::Test {
    test::TempHeim heim;
    Testdienst dienst{Testdienst::Art::http};
    fs::path aufnahme;

    void SetUp() override {
        konfig_aendern("server", dienst.adresse());
        konfig_aendern("server_token", "tok");
        fs::create_directories(UNERLEDIGT());
        aufnahme = test::sprachaufnahme("Noch einmal senden.", UNERLEDIGT() / name_fuer(1765870000001));
        Schritt langsam;
        langsam.koerper = R"({"text": "Einmal angekommen.", "sekunden": 2})";
        langsam.verzoegerung = 3.0;
        dienst.folge({langsam});
        dienstwege_anschliessen();
    }
    void nur_einmal_gesendet() {
        EXPECT_EQ(dienst.anfragen().size(), 1u);
        EXPECT_EQ(zeilen(LOG()), 1);
        const Wert verlauf = verlauf_lesen()["eintraege"];
        ASSERT_EQ(verlauf.size(), 1u);
        EXPECT_EQ(verlauf[0]["text"], "Einmal angekommen.");
        EXPECT_FALSE(fs::exists(aufnahme));
    }
};

TEST_F(Gleichzeitig, DieSeiteSendetUndNachreichenImTerminalUebergehtSie) {
    auto seite = std::async(std::launch::async, [&] { return dienstwege().nachreichen({aufnahme.filename()}); });
    ASSERT_TRUE(test::warten_bis(20, [&] { return dienst.verbindungen() >= 1; }));
    const test::Lauf l = test::sprechwerk({"--nachreichen"}, 30);
    EXPECT_EQ(l.status, 0) << l.fehler;
    EXPECT_EQ(l.aus, aufnahme.filename().string() + ": wird gerade anderswo gesendet — hier übersprungen.\n");
    const Wert r = seite.get();
    ASSERT_EQ(r["ergebnisse"].size(), 1u) << r.dump();
    EXPECT_EQ(r["ergebnisse"][0]["art"], "text");
    EXPECT_EQ(r["ergebnisse"][0]["text"], "Einmal angekommen.");
    nur_einmal_gesendet();
}

TEST_F(Gleichzeitig, NachreichenImTerminalSendetUndDieSeiteUebergehtSieUndLoeschtSieNicht) {
    test::Hintergrundlauf terminal({SPRECHWERK_BIN, "--nachreichen"});
    ASSERT_TRUE(test::warten_bis(20, [&] { return dienst.verbindungen() >= 1; })) << terminal.aus();
    const Wert r = dienstwege().nachreichen({aufnahme.filename()});
    ASSERT_EQ(r["ergebnisse"].size(), 1u) << r.dump();
    EXPECT_EQ(r["ergebnisse"][0]["art"], "besetzt");
    const Wert weg = dienstwege().loeschen({aufnahme.filename()});
    EXPECT_EQ(weg["besetzt"], Wert::array({aufnahme.filename().string()}));
    EXPECT_TRUE(fs::exists(aufnahme));
    EXPECT_EQ(terminal.warten(30), 0) << terminal.aus();
    EXPECT_NE(terminal.aus().find("Einmal angekommen."), std::string::npos) << terminal.aus();
    nur_einmal_gesendet();
}

// The routes behind the page's key: the list with the reason and the latest failure, a send that
// fails keeps its new reason, a name that is not one of the folder's own is refused, delete.
TEST(WartendRouten, ListeSendenLoeschenUndFremdeNamen) {
    test::TempHeim heim;
    Testdienst dienst{Testdienst::Art::http};
    konfig_aendern("server", dienst.adresse());
    konfig_aendern("server_token", "tok");
    dienstwege_anschliessen();
    stoerung_vorbei();
    const fs::path a = test::sprachaufnahme("Erste.", heim.pfad() / "tmp" / name_fuer(1765870000001));
    ASSERT_TRUE(beiseite(a, "Zeitüberschreitung").has_value());
    const std::string name = a.filename();

    const Steuerung s(4711, "schluessel");
    auto fragen = [&](const std::string& methode, const std::string& pfad, const std::string& koerper = "") {
        Anfrage q{methode, pfad + "?t=schluessel", {{"Host", "127.0.0.1:4711"}}, koerper};
        const Steuerantwort r = s.beantworten(q);
        return std::make_pair(r.status, json_lesen(r.koerper));
    };
    auto [status, liste] = fragen("GET", "/api/wartend");
    ASSERT_EQ(status, 200);
    ASSERT_EQ(liste["aufnahmen"].size(), 1u);
    EXPECT_EQ(liste["aufnahmen"][0]["name"], name);
    EXPECT_EQ(liste["aufnahmen"][0]["grund"], "Zeitüberschreitung");
    EXPECT_EQ(liste["aufnahmen"][0]["ms"], 1765870000001);
    EXPECT_TRUE(liste["stoerung"].is_null());
    EXPECT_EQ(s.beantworten(Anfrage{"GET", "/api/wartend", {{"Host", "127.0.0.1:4711"}}, ""}).status, 403);

    for (const std::string falsch : {R"({"name": "../einstellungen.json"})", R"({"name": "sprechwerk-1.m4a"})"})
        EXPECT_EQ(fragen("POST", "/api/wartend-senden", falsch).first, 404) << falsch;
    EXPECT_EQ(fragen("POST", "/api/wartend-loeschen", "{}").first, 400);
    EXPECT_TRUE(fs::exists(KONFIG()));

    Schritt abgelehnt;
    abgelehnt.status = 403;
    abgelehnt.koerper = "gesperrt";
    dienst.folge({abgelehnt});
    auto [gesendet, ergebnis] = fragen("POST", "/api/wartend-senden", R"({"alle": true})");
    ASSERT_EQ(gesendet, 200);
    ASSERT_EQ(ergebnis["ergebnisse"].size(), 1u);
    EXPECT_EQ(ergebnis["ergebnisse"][0]["art"], "liegt");
    const std::string zeile = ergebnis["ergebnisse"][0]["zeile"];
    EXPECT_NE(zeile.find("403"), std::string::npos) << zeile;
    EXPECT_EQ(ergebnis["aufnahmen"][0]["grund"], zeile) << "the new failure is the reason now";

    auto [geloescht, rest] = fragen("POST", "/api/wartend-loeschen", R"({"name": ")" + name + R"("})");
    ASSERT_EQ(geloescht, 200);
    EXPECT_EQ(rest["geloescht"], Wert::array({name}));
    EXPECT_TRUE(rest["aufnahmen"].empty());
    EXPECT_TRUE(offene_aufnahmen().empty());
    EXPECT_FALSE(fs::exists(fs::path(UNERLEDIGT() / name).replace_extension(".grund")));
}

// The failures the user must act on: title and text per kind, never the text of the dictation;
// a notification only where no terminal shows the lines, the latest kept for the page either way.
TEST(Stoerung, JedeArtSagtWasZuTunIstUndMeldetNurOhneTerminal) {
    std::vector<std::pair<std::string, std::string>> gezeigt;
    const Plattformwege vorher = plattformwege();
    plattformwege().mitteilung_zeigen = [&](const std::string& titel, const std::string& text) {
        gezeigt.emplace_back(titel, text);
        return true;
    };
    struct Fall {
        Stoerungsart art;
        std::string grund;
        bool aufgehoben;
        std::string titel, text;
    };
    const std::string warten = "Die Aufnahme wartet in den Einstellungen unter „Wartende Aufnahmen“ und lässt sich "
                               "dort erneut senden.";
    const std::vector<Fall> faelle = {
        {Stoerungsart::nur_zwischenablage, "", false, "Text in der Zwischenablage",
         "Kein Eingabefeld hatte den Fokus: Der Text wurde nicht eingefügt. Mit Strg+V dort einfügen, wo er hin soll."},
        {Stoerungsart::aufgehoben, "Zeitüberschreitung", true, "Diktat nicht angekommen", "Zeitüberschreitung. " + warten},
        {Stoerungsart::aufgehoben, "Die Antwort brach vor ihrem Ende ab.", true, "Diktat nicht angekommen",
         "Die Antwort brach vor ihrem Ende ab. " + warten},
        {Stoerungsart::nichts_erkannt, "", true, "Nichts gehört",
         "Der Dienst hat in der Aufnahme keinen Text erkannt. " + warten},
        {Stoerungsart::zugang_abgelehnt, "Dienst antwortet mit 401: nein — Zugang abgelehnt, Schlüssel (Token) prüfen.",
         false, "Zugang abgelehnt",
         "Dienst antwortet mit 401: nein — Zugang abgelehnt, Schlüssel (Token) prüfen. Den Zugangsschlüssel in den "
         "Einstellungen prüfen."},
        {Stoerungsart::zugang_abgelehnt, "Dienst antwortet mit 401", true, "Zugang abgelehnt",
         "Dienst antwortet mit 401. Den Zugangsschlüssel in den Einstellungen prüfen. " + warten},
    };
    for (const Fall& f : faelle) {
        for (const bool terminal : {true, false}) {
            gezeigt.clear();
            stoerung_melden(stoerung_fassen(f.art, f.grund, f.aufgehoben), terminal);
            const auto letzte = letzte_stoerung();
            ASSERT_TRUE(letzte.has_value());
            EXPECT_EQ(letzte->titel, f.titel);
            EXPECT_EQ(letzte->text, f.text);
            EXPECT_EQ(letzte->zeit.size(), 8u) << letzte->zeit;
            if (terminal) {
                EXPECT_TRUE(gezeigt.empty());
            } else {
                EXPECT_EQ(gezeigt, (std::vector<std::pair<std::string, std::string>>{{f.titel, f.text}}));
            }
        }
    }
    // A cause of a page's length is cut in the notification.
    const Stoerung lang = stoerung_fassen(Stoerungsart::aufgehoben, std::string(2000, 'x'), true);
    EXPECT_LT(lang.text.size(), 500u);
    stoerung_vorbei();
    EXPECT_FALSE(letzte_stoerung().has_value());
    plattformwege() = vorher;
}

// With nothing in the history nothing is pasted and the sender learns why, over the real socket.
TEST(LetztenEinfuegen, OhneVerlaufSagtEsWarumUndDerSenderHoertEs) {
    test::TempHeim heim;
    EXPECT_EQ(letzten_einfuegen(std::chrono::milliseconds(0)), "Der Verlauf ist leer: kein Text zum Einfügen.");
    konfig_aendern("verlauf", false);
    EXPECT_EQ(letzten_einfuegen(std::chrono::milliseconds(0)),
              "Der Verlauf ist ausgeschaltet (Einstellung „Verlauf führen“): kein Text zum Einfügen.");

    const fs::path pfad = heim.pfad() / "f.sock";
    std::vector<Fernbefehl> erhalten;
    Fernempfang empfang(
        pfad,
        Fernempfang::Auskunft([&](const Fernzeile& z) {
            erhalten.push_back(z.befehl);
            return z.befehl == Fernbefehl::letzten_einfuegen ? letzten_einfuegen(std::chrono::milliseconds(0))
                                                             : std::string();
        }),
        ::geteuid());
    try {
        fernbefehl_senden(Fernbefehl::letzten_einfuegen, pfad);
        ADD_FAILURE() << "an empty history is no success";
    } catch (const FernFehler& f) {
        EXPECT_STREQ(f.what(), "Der Verlauf ist ausgeschaltet (Einstellung „Verlauf führen“): kein Text zum Einfügen.");
    }
    EXPECT_NO_THROW(fernbefehl_senden(Fernbefehl::pause, pfad));
    EXPECT_EQ(erhalten, (std::vector<Fernbefehl>{Fernbefehl::letzten_einfuegen, Fernbefehl::pause}));
}

}  // namespace
}  // namespace orvane
