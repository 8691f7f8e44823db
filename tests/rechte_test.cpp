#include "system/rechte.hpp"

#include "plattform/anschluss.hpp"
#include "plattform/systemeinstellungen.hpp"
#include "tests/hilfe/rechteprobe.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>
#include <string>
#include <vector>

namespace orvane {
namespace {

const std::string ERNEUT = "Danach unten auf „Erneut prüfen\".";
const std::string NEUSTART = "Orvane danach neu starten — die Tastatur wird beim Start geöffnet.";
const std::string MITTE_X11 =
    ". Linux fragt dafür nicht nach, die X11-Sitzung bietet es oder nicht: XInput 2 für die Tastatur, XTest für den "
    "Tastendruck und ein Tonserver mit Eingang.\n\n";
const std::string MITTE_WAYLAND =
    ". Linux fragt dafür nicht nach, die Wayland-Sitzung bietet es oder nicht: Lesezugriff auf /dev/input für die "
    "Tastatur (Gruppe „input\": sudo usermod -aG input $USER, dann neu anmelden), wtype mit virtueller Tastatur für "
    "den Tastendruck und ein Tonserver mit Eingang.\n\n";

// In the terms of the session: X11 names its extensions, Wayland the input group and wtype.
TEST(RechteText, GanzerTextFuerJedeAuswahlUndSitzung) {
    const Recht E = RECHTE[0], B = RECHTE[1], M = RECHTE[2];
    for (const bool wayland : {false, true}) {
    SCOPED_TRACE(wayland ? "Wayland" : "X11");
    const std::string& MITTE = wayland ? MITTE_WAYLAND : MITTE_X11;
    struct Fall {
        std::vector<Recht> fehlt;
        std::string erwartet;
    } faelle[] = {
        {{B}, "Orvane fehlt noch ein Zugriff" + MITTE + "• Tastendruck — damit der Text im fremden Fenster landet\n\n" + ERNEUT},
        {{B, M}, "Orvane fehlen noch 2 Zugriffe" + MITTE +
                     "• Tastendruck — damit der Text im fremden Fenster landet\n"
                     "• Mikrofon — damit aufgenommen werden kann\n\n" + ERNEUT},
        {{E, B, M}, "Orvane fehlen noch 3 Zugriffe" + MITTE +
                        "• Tastatur — damit Orvane die Taste erkennt\n"
                        "• Tastendruck — damit der Text im fremden Fenster landet\n"
                        "• Mikrofon — damit aufgenommen werden kann\n\n" + NEUSTART},
        {{E}, "Orvane fehlt noch ein Zugriff" + MITTE + "• Tastatur — damit Orvane die Taste erkennt\n\n" + NEUSTART},
    };
    for (const auto& f : faelle) EXPECT_EQ(rechte_text(f.fehlt, wayland), f.erwartet);
    }
}

TEST(RechteTabelle, FreigabenBestimmenDieKnopfreihenfolge) {
    ASSERT_EQ(RECHTE.size(), 3u);
    EXPECT_EQ(RECHTE[0].freigabe, Freigabe::eingabe);
    EXPECT_EQ(RECHTE[1].freigabe, Freigabe::tastendruck);
    EXPECT_EQ(RECHTE[2].freigabe, Freigabe::mikrofon);
}

// Each permission leads to its own settings page; listening to the keyboard has none here.
TEST(Systemeinstellungen, JedeFreigabeFuehrtZuIhrerSeite) {
    test::TempHeim heim;
    std::filesystem::create_directories(heim.pfad() / "bin");
    test::skript_schreiben(heim.pfad() / "bin" / "gnome-control-center", "exit 0");
    test::pfad_voran(heim.pfad() / "bin");
    EXPECT_EQ(einstellungen_befehl(Freigabe::mikrofon), (std::vector<std::string>{"gnome-control-center", "sound"}));
    EXPECT_EQ(einstellungen_befehl(Freigabe::tastendruck),
              (std::vector<std::string>{"gnome-control-center", "universal-access"}));
    EXPECT_TRUE(einstellungen_befehl(Freigabe::eingabe).empty());
}

// Drives rechte_sichern with a scripted desktop: the states it reports in turn and the buttons the
// user chooses.
struct Drehbuch {
    std::vector<Rechtestand> staende;
    std::vector<std::size_t> antworten;
    bool terminal = false;
    size_t stand_i = 0, antwort_i = 0;
    std::vector<std::vector<std::string>> gezeigt;
    std::vector<Freigabe> geoeffnet;
    std::vector<Freigabe> ohne_seite;
    Rechtewege alt = _rechtewege();

    Drehbuch() {
        Rechtewege& w = _rechtewege();
        w.stand = [this] { return staende[std::min(stand_i++, staende.size() - 1)]; };
        w.terminal = [this] { return terminal; };
        w.hinweis = [this](const std::string& titel, const std::string&, const std::vector<std::string>& k) {
            EXPECT_EQ(titel, "Orvane fehlt noch Zugriff");
            gezeigt.push_back(k);
            return antworten.at(antwort_i++);
        };
        w.oeffnen = [this](Freigabe f) { geoeffnet.push_back(f); };
        w.seite = [this](Freigabe f) { return std::find(ohne_seite.begin(), ohne_seite.end(), f) == ohne_seite.end(); };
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
    d.antworten = {1, 2, 1};
    rechte_sichern();
    const std::vector<std::string> zwei = {"Tastatur öffnen", "Mikrofon öffnen", "Erneut prüfen", "Beenden"};
    const std::vector<std::string> eins = {"Mikrofon öffnen", "Erneut prüfen", "Beenden"};
    EXPECT_EQ(d.gezeigt, (std::vector<std::vector<std::string>>{zwei, zwei, eins}));
    EXPECT_EQ(d.geoeffnet, (std::vector<Freigabe>{Freigabe::mikrofon}));
}

// Where the desktop has no settings page for a missing access, there is no button for it, and the
// buttons after it still do what they say.
TEST(RechteSichern, OhneSeiteKeinKnopf) {
    Drehbuch d;
    d.ohne_seite = {Freigabe::eingabe};
    const Rechtestand zwei_fehlen = {false, true, false};
    d.staende = {zwei_fehlen, zwei_fehlen, zwei_fehlen, {true, true, true}};
    d.antworten = {0, 1};
    rechte_sichern();
    const std::vector<std::string> knoepfe = {"Mikrofon öffnen", "Erneut prüfen", "Beenden"};
    EXPECT_EQ(d.gezeigt, (std::vector<std::vector<std::string>>{knoepfe, knoepfe}));
    EXPECT_EQ(d.geoeffnet, (std::vector<Freigabe>{Freigabe::mikrofon}));
}

void beenden_waehlen() {
    Drehbuch d;
    d.staende = {{false, true, false}};
    d.antworten = {3};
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
    _rechtewege().hinweis = [](const std::string&, const std::string&, const std::vector<std::string>&) -> std::size_t {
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
                "^Orvane fehlt noch Zugriff\nOrvane fehlt noch ein Zugriff[.].*Tastendruck.*"
                "Erneut prüfen");
}

TEST(RechteSichernTod, OhneAnzeigbarenHinweisEineZeileUndStatusEins) {
    EXPECT_EXIT(ohne_bildschirm(), testing::ExitedWithCode(1),
                "^Hinweis ließ sich nicht anzeigen \\(kein Bildschirm erreichbar\\): Orvane fehlt noch Zugriff — "
                "Orvane fehlen noch 3 Zugriffe");
}

// Where remote commands can drive the dictation, a missing permission is named and the start goes
// on, in a terminal as well; without them the terminal still ends the start.
TEST(RechteSichern, EntbehrlichGehtMitZeileWeiter) {
    Drehbuch d;
    d.terminal = true;
    d.staende = {{true, false, true}};
    _rechtewege().entbehrlich = [] { return true; };
    testing::internal::CaptureStdout();
    rechte_sichern();
    const std::string aus = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(d.gezeigt.empty());
    EXPECT_NE(aus.find("Orvane fehlt noch Zugriff, startet aber trotzdem"), std::string::npos) << aus;
    EXPECT_NE(aus.find("• Tastendruck — damit der Text im fremden Fenster landet"), std::string::npos) << aus;
    EXPECT_EQ(aus.find("Mikrofon"), std::string::npos) << aus;
}

void nicht_entbehrlich_im_terminal() {
    Drehbuch d;
    d.terminal = true;
    d.staende = {{true, false, true}};
    _rechtewege().entbehrlich = [] { return false; };
    rechte_sichern();
}

TEST(RechteSichernTod, NichtEntbehrlichEndetImTerminal) {
    EXPECT_EXIT(nicht_entbehrlich_im_terminal(), testing::ExitedWithCode(1),
                "^Orvane fehlt noch Zugriff\nOrvane fehlt noch ein Zugriff");
}

TEST(RechteWayland, FormenAusDenGefundenenWegen) {
    const struct {
        bool tastatur, fern, frei;
        std::string weg;
    } eingabe[] = {
        {true, false, true, "Wayland: Tastatur aus /dev/input (evdev)"},
        {false, true, true, "Wayland: Fernbefehle (sprechwerk --taste-unten/--taste-oben)"},
        {true, true, true, "Wayland: Tastatur aus /dev/input (evdev), Fernbefehle (sprechwerk --taste-unten/--taste-oben)"},
        {false, false, false, "Wayland: keine Tastatur in /dev/input lesbar, keine Fernbefehle"},
    };
    for (const auto& f : eingabe) {
        const Rechtsform r = eingabe_wayland(f.tastatur, f.fern);
        EXPECT_EQ(r.frei, f.frei) << f.weg;
        EXPECT_EQ(r.weg, f.weg);
    }
    const struct {
        bool wtype, tastatur, frei;
        std::string teil;
    } tasten[] = {
        {true, true, true, "virtuelle Tastatur über wtype"},
        {false, true, false, "wtype fehlt"},
        {true, false, false, "keine virtuelle Tastatur"},
        {false, false, false, "wtype fehlt"},
    };
    for (const auto& f : tasten) {
        const Rechtsform r = tasten_wayland(f.wtype, f.tastatur);
        EXPECT_EQ(r.frei, f.frei) << f.teil;
        EXPECT_NE(r.weg.find(f.teil), std::string::npos) << r.weg;
        if (!f.frei) {
            EXPECT_NE(r.weg.find("Mitteilung"), std::string::npos) << r.weg;
        }
    }
}

// The forms pair the state with the desktop's ways, row by row; without ways the texts are empty.
TEST(RechteFormen, StandUndWegeJeRecht) {
    const Plattformwege gemerkt = plattformwege();
    auto& p = plattformwege();
    auto probe = std::make_shared<test::Rechteprobe>();
    probe->eingabe_frage = [] { return true; };
    probe->mikrofon_frei = true;
    probe->wege_liste = {"weg e", "weg t", "weg m"};
    p.rechte = probe;
    const auto formen = rechte_formen();
    ASSERT_EQ(formen.size(), RECHTE.size());
    EXPECT_TRUE(formen[0].frei);
    EXPECT_FALSE(formen[1].frei);
    EXPECT_TRUE(formen[2].frei);
    EXPECT_EQ(formen[0].weg, "weg e");
    EXPECT_EQ(formen[1].weg, "weg t");
    EXPECT_EQ(formen[2].weg, "weg m");
    probe->wege_liste.clear();
    const auto ohne = rechte_formen();
    ASSERT_EQ(ohne.size(), RECHTE.size());
    for (const auto& f : ohne) EXPECT_EQ(f.weg, "");
    plattformwege() = gemerkt;
}

}  // namespace
}  // namespace orvane
