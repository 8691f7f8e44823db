#include "system/rechte.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <unistd.h>
#include <string>
#include <vector>

namespace orvane {
namespace {

const std::string ERNEUT = "Danach unten auf „Erneut prüfen\".";
const std::string NEUSTART = "Orvane danach neu starten — die Eingabeüberwachung greift erst beim nächsten Start.";
const std::string ANFANG = "Orvane fehlt noch ";
const std::string MITTE = ". Ein Klick unten führt direkt zur richtigen Stelle in den Systemeinstellungen — dort den "
                          "Haken bei „Orvane\" setzen.\n\n";

TEST(RechteText, GanzerTextFuerJedeAuswahl) {
    const Recht E = RECHTE[0], B = RECHTE[1], M = RECHTE[2];
    struct Fall {
        std::vector<Recht> fehlt;
        std::string erwartet;
    } faelle[] = {
        {{B}, ANFANG + "eine Freigabe" + MITTE + "• Bedienungshilfen — damit der Text im fremden Fenster landet\n\n" + ERNEUT},
        {{B, M}, ANFANG + "2 Freigaben" + MITTE +
                     "• Bedienungshilfen — damit der Text im fremden Fenster landet\n"
                     "• Mikrofon — damit aufgenommen werden kann\n\n" + ERNEUT},
        {{E, B, M}, ANFANG + "3 Freigaben" + MITTE +
                        "• Eingabeüberwachung — damit Orvane die Taste erkennt\n"
                        "• Bedienungshilfen — damit der Text im fremden Fenster landet\n"
                        "• Mikrofon — damit aufgenommen werden kann\n\n" + NEUSTART},
        {{E}, ANFANG + "eine Freigabe" + MITTE + "• Eingabeüberwachung — damit Orvane die Taste erkennt\n\n" + NEUSTART},
    };
    for (const auto& f : faelle) EXPECT_EQ(rechte_text(f.fehlt), f.erwartet);
}

TEST(RechteTabelle, AnkerBestimmenDieKnopfreihenfolge) {
    ASSERT_EQ(RECHTE.size(), 3u);
    EXPECT_STREQ(RECHTE[0].anker, "ListenEvent");
    EXPECT_STREQ(RECHTE[1].anker, "Accessibility");
    EXPECT_STREQ(RECHTE[2].anker, "Microphone");
    EXPECT_EQ(EINSTELLUNG(RECHTE[2].anker), "Privacy_Microphone");
}

// Drives rechte_sichern with a scripted desktop: the states it reports in turn and the buttons the
// user chooses.
struct Drehbuch {
    std::vector<Rechtestand> staende;
    std::vector<int> antworten;
    bool terminal = false;
    size_t stand_i = 0, antwort_i = 0;
    std::vector<std::vector<std::string>> gezeigt;
    std::vector<std::string> geoeffnet;
    Rechtewege alt = _rechtewege();

    Drehbuch() {
        Rechtewege& w = _rechtewege();
        w.stand = [this] { return staende[std::min(stand_i++, staende.size() - 1)]; };
        w.terminal = [this] { return terminal; };
        w.hinweis = [this](const std::string& titel, const std::string&, const std::vector<std::string>& k) {
            EXPECT_EQ(titel, "Orvane ist noch nicht freigegeben");
            gezeigt.push_back(k);
            return antworten.at(antwort_i++);
        };
        w.oeffnen = [this](const std::string& link) { geoeffnet.push_back(link); };
    }
    ~Drehbuch() { _rechtewege() = alt; }
};

TEST(RechteSichern, AllesDaKehrtOhneHinweisZurueck) {
    Drehbuch d;
    d.staende = {{true, true, true}};
    rechte_sichern();
    EXPECT_TRUE(d.gezeigt.empty());
    EXPECT_EQ(d.stand_i, 1u);
}

TEST(RechteSichern, KnoepfeOeffnenPruefenUndKehrenZurueckSobaldAllesDaIst) {
    Drehbuch d;
    const Rechtestand zwei_fehlen = {false, true, false};
    d.staende = {zwei_fehlen, zwei_fehlen, zwei_fehlen, {true, true, false}, {true, true, true}};
    d.antworten = {1001, 1002, 1001};
    rechte_sichern();
    const std::vector<std::string> zwei = {"Eingabeüberwachung öffnen", "Mikrofon öffnen", "Erneut prüfen", "Beenden"};
    const std::vector<std::string> eins = {"Mikrofon öffnen", "Erneut prüfen", "Beenden"};
    EXPECT_EQ(d.gezeigt, (std::vector<std::vector<std::string>>{zwei, zwei, eins}));
    EXPECT_EQ(d.geoeffnet, (std::vector<std::string>{"Privacy_Microphone"}));
}

void beenden_waehlen() {
    Drehbuch d;
    d.staende = {{false, true, false}};
    d.antworten = {1003};
    rechte_sichern();
}

void im_terminal() {
    Drehbuch d;
    d.terminal = true;
    d.staende = {{true, false, true}};
    rechte_sichern();
}

void ohne_bildschirm() {
    Drehbuch d;
    d.staende = {{false, false, false}};
    _rechtewege().hinweis = [](const std::string&, const std::string&, const std::vector<std::string>&) -> int {
        throw std::runtime_error("kein Bildschirm erreichbar");
    };
    ::dup2(2, 1);  // the line goes to standard output; the death test sees standard error
    rechte_sichern();
}

TEST(RechteSichernTod, BeendenEndetMitStatusEinsOhneMeldung) {
    EXPECT_EXIT(beenden_waehlen(), testing::ExitedWithCode(1), "^$");
}

TEST(RechteSichernTod, ImTerminalDieErklaerungAufStandardfehler) {
    EXPECT_EXIT(im_terminal(), testing::ExitedWithCode(1),
                "^Orvane ist noch nicht freigegeben\nOrvane fehlt noch eine Freigabe[.].*Bedienungshilfen.*"
                "Erneut prüfen");
}

TEST(RechteSichernTod, OhneAnzeigbarenHinweisEineZeileUndStatusEins) {
    EXPECT_EXIT(ohne_bildschirm(), testing::ExitedWithCode(1),
                "^Hinweis ließ sich nicht anzeigen \\(kein Bildschirm erreichbar\\): Orvane ist noch nicht freigegeben — "
                "Orvane fehlt noch 3 Freigaben");
}

}  // namespace
}  // namespace orvane
