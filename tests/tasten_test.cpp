#include "basis/konfig.hpp"
#include "dictation/tasten.hpp"
#include "plattform/eigentasten.hpp"
#include "tests/hilfe/steuerprobe.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <chrono>
#include <string>
#include <vector>

namespace orvane {
namespace {

using test::Steuerprobe;

class Probetap : public Mithoerer {
public:
    void einschalten() override { ++einschaltungen; }
    bool eingeschaltet() const override { return einschaltungen > 0; }
    int einschaltungen = 0;
};

struct Modus {
    explicit Modus(bool umschalten) { BEDIENUNG.umschalten = umschalten; }
    ~Modus() { BEDIENUNG.umschalten = false; }
};

using test::ausgabe_von;

void flaggen(Hoerzustand& z, std::uint64_t f) { rueckruf(z, Ereignisart::flaggen, {Taste(), f}); }
void taste(Hoerzustand& z, Taste t) { rueckruf(z, Ereignisart::taste_unten, {t, 0}); }

TEST(Tastenschritt, VollstaendigeWahrheitstafel) {
    const Aktion K = Aktion::keine, A = Aktion::start, S = Aktion::stop;
    struct Zeile {
        bool umschalten, unten, gehalten, laeuft;
        Schritt erwartet;
    } tafel[] = {
        {false, false, false, false, {K, false}}, {false, false, false, true, {K, false}},
        {false, false, true, false, {S, false}},  {false, false, true, true, {S, false}},
        {false, true, false, false, {A, true}},   {false, true, false, true, {A, true}},
        {false, true, true, false, {K, true}},    {false, true, true, true, {K, true}},
        {true, false, false, false, {K, false}},  {true, false, false, true, {K, false}},
        {true, false, true, false, {K, false}},   {true, false, true, true, {K, false}},
        {true, true, false, false, {A, true}},    {true, true, false, true, {S, true}},
        {true, true, true, false, {K, true}},     {true, true, true, true, {K, true}},
    };
    for (const auto& z : tafel)
        EXPECT_EQ(tastenschritt(z.umschalten, z.unten, z.gehalten, z.laeuft), z.erwartet)
            << z.umschalten << z.unten << z.gehalten << z.laeuft;
}

TEST(Tastentabelle, VierWaehlbareTastenMitFreienMasken) {
    std::vector<std::string> codes;
    for (const auto& t : TASTEN) codes.push_back(t.code);
    EXPECT_EQ(codes, (std::vector<std::string>{"fn", "ctrl", "alt", "shift"}));
    for (size_t i = 0; i < TASTEN.size(); ++i) {
        EXPECT_NE(TASTEN[i].maske, 0u);
        EXPECT_EQ(TASTEN[i].maske & CMD, 0u) << TASTEN[i].code;
        for (size_t j = i + 1; j < TASTEN.size(); ++j) EXPECT_EQ(TASTEN[i].maske & TASTEN[j].maske, 0u);
    }
    EXPECT_EQ(FN, 8388608u);
    EXPECT_EQ(FN & (CMD | FLAGGE_UMSCHALT | FLAGGE_ALT), 0u);
    EXPECT_STREQ(taste_zu("alt").name, "Option");
    EXPECT_STREQ(taste_zu("cmd").code, "fn");
}

// A key carries its source: the same number is another key in the other one.
TEST(Taste, SondertastenAusBeidenQuellenUndNurDort) {
    EXPECT_EQ(sondertaste(Taste::x(KEYSYM_ESCAPE)), Sondertaste::escape);
    EXPECT_EQ(sondertaste(Taste::evdev(EVDEV_ESCAPE)), Sondertaste::escape);
    EXPECT_EQ(sondertaste(Taste::x(KEYSYM_LEER)), Sondertaste::leer);
    EXPECT_EQ(sondertaste(Taste::evdev(EVDEV_LEER)), Sondertaste::leer);
    EXPECT_EQ(sondertaste(Taste::x(KEYSYM_V)), Sondertaste::v);
    EXPECT_EQ(sondertaste(Taste::x(KEYSYM_V_GROSS)), Sondertaste::v);
    EXPECT_EQ(sondertaste(Taste::evdev(EVDEV_V)), Sondertaste::v);
    EXPECT_EQ(sondertaste(Taste::evdev(KEYSYM_LEER)), Sondertaste::keine);  // evdev 32 is D
    EXPECT_EQ(sondertaste(Taste::x(EVDEV_ESCAPE)), Sondertaste::keine);
    EXPECT_EQ(sondertaste(Taste()), Sondertaste::keine);
    EXPECT_NE(Taste::x(EVDEV_LEER), Taste::evdev(EVDEV_LEER));
    EXPECT_EQ(Taste::evdev(EVDEV_LEER), Taste::evdev(57));
}

TEST(Rueckruf, HaltebetriebStartetBeimDrueckenUndStopptBeimLoslassen) {
    Modus modus(false);
    Steuerprobe s;
    Hoerzustand z(FLAGGE_CONTROL, s);
    flaggen(z, FLAGGE_CONTROL);
    flaggen(z, FLAGGE_CONTROL | FLAGGE_UMSCHALT);  // another modifier while held
    flaggen(z, FLAGGE_CONTROL);
    EXPECT_TRUE(z.gehalten);
    flaggen(z, 0);
    EXPECT_EQ(s.rufe, (std::vector<std::string>{"start", "stop"}));
    EXPECT_FALSE(z.gehalten);
}

TEST(Rueckruf, AndererModifikatorLaesstTasteUndAufnahmeInRuhe) {
    for (bool umschalten : {false, true}) {
        Modus modus(umschalten);
        Steuerprobe s;
        Hoerzustand z(FN, s);
        flaggen(z, FLAGGE_UMSCHALT);
        flaggen(z, 0);
        EXPECT_TRUE(s.rufe.empty());
        EXPECT_FALSE(z.gehalten);
        flaggen(z, FN);
        flaggen(z, FN | FLAGGE_UMSCHALT);
        flaggen(z, FN);
        EXPECT_EQ(s.rufe, std::vector<std::string>{"start"});
        EXPECT_TRUE(z.gehalten);
    }
}

TEST(Rueckruf, UmschaltbetriebStartetUndStopptNurBeimDruecken) {
    Modus modus(true);
    Steuerprobe s;
    Hoerzustand z(FLAGGE_ALT, s);
    flaggen(z, FLAGGE_ALT);
    flaggen(z, FLAGGE_ALT);
    flaggen(z, 0);
    EXPECT_EQ(s.rufe, std::vector<std::string>{"start"});
    flaggen(z, FLAGGE_ALT);
    flaggen(z, 0);
    EXPECT_EQ(s.rufe, (std::vector<std::string>{"start", "stop"}));
}

TEST(Rueckruf, EscapeUndLeertasteNurWaehrendEinerAufnahme) {
    Modus modus(false);
    Steuerprobe s;
    Hoerzustand z(FLAGGE_CONTROL, s);
    taste(z, ESC);
    taste(z, LEER);
    taste(z, Taste::x(KEYSYM_V));
    EXPECT_TRUE(s.rufe.empty());
    flaggen(z, FLAGGE_CONTROL);
    taste(z, LEER);
    taste(z, Taste::evdev(38));  // L
    taste(z, Taste::evdev(EVDEV_LEER));  // Space as the kernel's devices name it
    EXPECT_EQ(s.rufe, (std::vector<std::string>{"start", "pause_um", "pause_um"}));
    EXPECT_FALSE(s.pause);
    taste(z, LEER);
    taste(z, ESC);
    EXPECT_EQ(s.rufe.back(), "abbrechen");
    EXPECT_FALSE(s.laeuft());
}

TEST(Rueckruf, WaehrendDerPauseFolgtDieTasteNurDemGehaltenFlag) {
    Modus modus(false);
    Steuerprobe s;
    Hoerzustand z(FLAGGE_CONTROL, s);
    flaggen(z, FLAGGE_CONTROL);
    taste(z, LEER);
    flaggen(z, 0);  // released while paused: no stop
    EXPECT_FALSE(z.gehalten);
    EXPECT_TRUE(s.laeuft());
    taste(z, LEER);  // resumed; the recording runs on with the key up
    flaggen(z, FLAGGE_CONTROL);
    flaggen(z, 0);
    EXPECT_EQ(s.rufe, (std::vector<std::string>{"start", "pause_um", "pause_um", "start", "stop"}));
}

TEST(Rueckruf, UmschaltbetriebNachDerPauseStopptDerErsteDruck) {
    Modus modus(true);
    Steuerprobe s;
    Hoerzustand z(FLAGGE_UMSCHALT, s);
    flaggen(z, FLAGGE_UMSCHALT);
    flaggen(z, 0);
    taste(z, LEER);
    flaggen(z, FLAGGE_UMSCHALT);  // paused: only the held flag moves
    EXPECT_TRUE(z.gehalten);
    flaggen(z, 0);
    taste(z, LEER);
    flaggen(z, FLAGGE_UMSCHALT);
    EXPECT_EQ(s.rufe, (std::vector<std::string>{"start", "pause_um", "pause_um", "stop"}));
}

TEST(Rueckruf, AntwortetImmerMitDemEmpfangenenEreignis) {
    Steuerprobe s;
    Probetap tap;
    Hoerzustand z(FN, s);
    z.tap = &tap;
    const Tastenereignis e{ESC, FN};
    for (Ereignisart art : {Ereignisart::taste_unten, Ereignisart::flaggen, Ereignisart::aus_zeitlimit}) {
        testing::internal::CaptureStdout();
        const Tastenereignis& zurueck = rueckruf(z, art, e);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(&zurueck, &e);
        EXPECT_EQ(zurueck.taste, ESC);
        EXPECT_EQ(zurueck.flaggen, FN);
    }
}

TEST(Rueckruf, AbgeschalteterMithoererWirdWiederEingeschaltet) {
    for (Ereignisart art : {Ereignisart::aus_zeitlimit, Ereignisart::aus_eingabe}) {
        Steuerprobe s;
        Probetap tap;
        Hoerzustand z(FN, s);
        z.tap = &tap;
        z.gehalten = true;
        std::string aus = ausgabe_von([&] { rueckruf(z, art, {Taste(), 0}); });
        EXPECT_EQ(tap.einschaltungen, 1);
        EXPECT_EQ(aus, "Der Tastatur-Mithörer war abgeschaltet und läuft wieder. Passiert, wenn dieser Rückruf zu "
                       "lange braucht — dann geht ein Tastendruck verloren.\n");
        EXPECT_TRUE(s.rufe.empty());
        EXPECT_TRUE(z.gehalten);
    }
}

TEST(Rueckruf, WarntNurBeiMehrAlsVierZehntelSekunden) {
    struct Fall {
        std::chrono::nanoseconds dauer;
        bool start;
        std::string erwartet;
    } faelle[] = {
        {std::chrono::milliseconds(400), true, ""},
        {std::chrono::milliseconds(500), true,
         "Achtung: Aufnahmestart hat 0.5 s gebraucht. Kommt der Ton noch später, liegt es nicht am Programm, "
         "sondern am Weg des Tastendrucks dorthin.\n"},
        {std::chrono::milliseconds(1260), false,
         "Achtung: Aufnahmeende hat 1.3 s gebraucht. Kommt der Ton noch später, liegt es nicht am Programm, "
         "sondern am Weg des Tastendrucks dorthin.\n"},
    };
    Modus modus(false);
    for (const auto& f : faelle) {
        std::chrono::nanoseconds zeit = std::chrono::seconds(100);
        Steuerprobe s;
        Hoerzustand z(FLAGGE_CONTROL, s);
        z.uhr = [&] { return zeit; };
        if (!f.start) flaggen(z, FLAGGE_CONTROL);
        s.uhr = &zeit;
        s.dauer = f.dauer;
        std::string aus = ausgabe_von([&] { flaggen(z, f.start ? FLAGGE_CONTROL : 0); });
        EXPECT_EQ(aus, f.erwartet) << f.dauer.count();
    }
}

TEST(Tastenstand, MeldetFlaggenwechselUndTastenUndUebergehtDoppeltesLoslassen) {
    Tastenstand st;
    Ereignisart art{};
    Tastenereignis e;
    const Tastenbild strg{FLAGGE_CONTROL, {}}, alt{FLAGGE_ALT, {}}, esc{0, ESC};
    ASSERT_TRUE(st.druecken(37, strg, art, e));
    EXPECT_EQ(art, Ereignisart::flaggen);
    EXPECT_EQ(e.flaggen, FLAGGE_CONTROL);
    EXPECT_FALSE(st.druecken(37, strg, art, e)) << "a held modifier changes nothing";
    ASSERT_TRUE(st.druecken(64, alt, art, e));
    EXPECT_EQ(e.flaggen, FLAGGE_CONTROL | FLAGGE_ALT);
    ASSERT_TRUE(st.druecken(9, esc, art, e));
    EXPECT_EQ(art, Ereignisart::taste_unten);
    EXPECT_EQ(e.taste, ESC);
    ASSERT_TRUE(st.druecken(9, esc, art, e)) << "a repeated key-down counts";
    EXPECT_FALSE(st.loslassen(9, esc, art, e));
    ASSERT_TRUE(st.loslassen(37, strg, art, e));
    EXPECT_EQ(art, Ereignisart::flaggen);
    EXPECT_EQ(e.flaggen, FLAGGE_ALT);
    EXPECT_FALSE(st.loslassen(37, strg, art, e)) << "a repeated release";
    // Both Control keys: releasing one keeps the flag.
    st.druecken(37, strg, art, e);
    st.druecken(105, strg, art, e);
    EXPECT_FALSE(st.loslassen(105, strg, art, e));
    EXPECT_EQ(st.flaggen(), FLAGGE_CONTROL | FLAGGE_ALT);
}

TEST(Tastenstand, VorbelegteTasteLaesstSichLoslassen) {
    Tastenstand st;
    st.vorbelegen(50, {FLAGGE_UMSCHALT, {}});
    EXPECT_EQ(st.flaggen(), FLAGGE_UMSCHALT);
    Ereignisart art{};
    Tastenereignis e;
    ASSERT_TRUE(st.loslassen(50, {FLAGGE_UMSCHALT, {}}, art, e));
    EXPECT_EQ(e.flaggen, 0u);
}

TEST(Eigentasten, NurDieAngekuendigtenEreignisseSindEigene) {
    using Uhr = Eigentasten::Uhr;
    const Uhr::time_point t0{};
    struct Ereignis {
        unsigned taste;
        bool unten;
        std::chrono::milliseconds nach;
        bool eigen;
    };
    struct Fall {
        const char* name;
        std::vector<std::pair<unsigned, bool>> angekuendigt;
        std::vector<Ereignis> gesehen;
    };
    using namespace std::chrono_literals;
    const std::vector<Fall> faelle = {
        {"the paste in order, then someone else's Control", {{37, true}, {55, true}, {55, false}, {37, false}},
         {{37, true, 5ms, true}, {55, true, 6ms, true}, {55, false, 7ms, true}, {37, false, 8ms, true},
          {37, true, 9ms, false}, {37, false, 10ms, false}}},
        {"another program's key in between", {{37, true}, {37, false}},
         {{37, true, 1ms, true}, {38, true, 2ms, false}, {38, false, 2ms, false}, {37, false, 3ms, true}}},
        {"a release the server dropped is passed over", {{50, false}, {37, true}, {37, false}},
         {{37, true, 1ms, true}, {50, false, 2ms, false}, {37, false, 3ms, true}}},
        {"the same key again counts once", {{37, true}}, {{37, true, 1ms, true}, {37, true, 2ms, false}}},
        {"an event that never came is forgotten", {{37, false}}, {{37, false, 1500ms, false}}},
    };
    for (const auto& f : faelle) {
        Eigentasten e;
        for (const auto& [taste, unten] : f.angekuendigt) e.ankuendigen(taste, unten, t0);
        for (const auto& g : f.gesehen) EXPECT_EQ(e.abhaken(g.taste, g.unten, t0 + g.nach), g.eigen) << f.name;
    }
}

TEST(Eigentasten, AbwartenEndetWennAllesGesehenIst) {
    Eigentasten e;
    EXPECT_TRUE(e.abwarten(std::chrono::milliseconds(0)));
    e.ankuendigen(37, true);
    EXPECT_FALSE(e.abwarten(std::chrono::milliseconds(20)));
    std::thread hoerer([&] { e.abhaken(37, true); });
    EXPECT_TRUE(e.abwarten(std::chrono::seconds(5)));
    hoerer.join();
    // A listener that starts anew has seen nothing announced before.
    e.ankuendigen(50, false);
    e.vergessen();
    EXPECT_TRUE(e.abwarten(std::chrono::milliseconds(0)));
    EXPECT_FALSE(e.abhaken(50, false));
}

}  // namespace
}  // namespace orvane
