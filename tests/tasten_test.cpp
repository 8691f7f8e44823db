#include "basis/konfig.hpp"
#include "dictation/tasten.hpp"
#include "plattform/eigentasten.hpp"
#include "plattform/tastennamen.hpp"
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
void taste_oben(Hoerzustand& z, Taste t) { rueckruf(z, Ereignisart::taste_oben, {t, 0}); }
void wiederholt(Hoerzustand& z, Taste t) { rueckruf(z, Ereignisart::taste_unten, {t, 0, true}); }

// A clock the test moves by hand, for the first second of a recording.
struct Stelluhr {
    std::chrono::nanoseconds jetzt = std::chrono::seconds(100);
    explicit Stelluhr(Hoerzustand& z) {
        z.uhr = [this] { return jetzt; };
    }
    void weiter(std::chrono::milliseconds d) { jetzt += d; }
};
using namespace std::chrono_literals;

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

TEST(Tastentabelle, GespeicherteNamenBehaltenIhreBedeutungNeueKommenHinzu) {
    struct Fall {
        const char* code;
        const char* name;
        std::uint64_t maske;
        std::uint32_t keysym, evdev;
    } faelle[] = {
        {"fn", "Fn", FLAGGE_FN, 0, 0},
        {"ctrl", "Control", FLAGGE_CONTROL, 0, 0},
        {"alt", "Alt", FLAGGE_ALT, 0, 0},
        {"shift", "Umschalt", FLAGGE_UMSCHALT, 0, 0},
        {"ctrl_r", "Control rechts", FLAGGE_CONTROL_R, 0, 0},
        {"ctrl_l", "Control links", FLAGGE_CONTROL_L, 0, 0},
        {"alt_l", "Alt links", FLAGGE_ALT_L, 0, 0},
        {"shift_l", "Umschalt links", FLAGGE_UMSCHALT_L, 0, 0},
        {"shift_r", "Umschalt rechts", FLAGGE_UMSCHALT_R, 0, 0},
        {"super_r", "Super rechts", FLAGGE_SUPER_R, 0, 0},
        {"F8", "F8", 0, 0xffc5, 66},
        {"F13", "F13", 0, 0xffca, 183},
        {"Pause", "Pause", 0, 0xff13, 119},
        {"Scroll_Lock", "Rollen", 0, 0xff14, 70},
        {"Insert", "Einfg", 0, 0xff63, 110},
        {"Menu", "Menütaste", 0, 0xff67, 127},
    };
    for (const auto& f : faelle) {
        const auto t = tastenname(f.code);
        ASSERT_TRUE(t) << f.code;
        EXPECT_STREQ(t->name, f.name) << f.code;
        EXPECT_EQ(t->maske, f.maske) << f.code;
        EXPECT_EQ(t->keysym, f.keysym) << f.code;
        EXPECT_EQ(t->evdev, f.evdev) << f.code;
        EXPECT_STREQ(taste_zu(f.code).code, f.code);
    }
    // Not trigger keys: Command, AltGr, the desktop's Super key, the cancel and pause keys, text keys,
    // and names in another spelling.
    for (const char* code : {"cmd", "alt_r", "super_l", "Escape", "space", "a", "f8", "CTRL", "Caps_Lock", "", "F8 "})
        EXPECT_FALSE(tastenname(code)) << code;
    EXPECT_STREQ(STANDARD_TASTE, "ctrl_r");
    EXPECT_EQ(STANDARD().at("taste"), "ctrl_r");
    std::string hinweis;
    EXPECT_STREQ(taste_zu("Hyper_Q", &hinweis).code, "ctrl_r");
    EXPECT_EQ(hinweis, "Die Einstellung „taste\" nennt „Hyper_Q\", und das ist keine Taste, die auslösen kann: es "
                       "gilt Control rechts.");
    hinweis.clear();
    taste_zu("alt", &hinweis);
    EXPECT_EQ(hinweis, "");
    EXPECT_EQ(FN, 8388608u);
    EXPECT_EQ(FN & (CMD | FLAGGE_UMSCHALT | FLAGGE_ALT), 0u);
}

// What a listener saw going down, named for the page's key catch.
TEST(Tastentabelle, GesehenerTasteIhrName) {
    struct Fall {
        Tastenbild bild;
        const char* code;  // nullptr: no trigger key
    } faelle[] = {
        {{FLAGGE_CONTROL | FLAGGE_CONTROL_R, {}}, "ctrl_r"},
        {{FLAGGE_CONTROL | FLAGGE_CONTROL_L, {}}, "ctrl_l"},
        {{FLAGGE_UMSCHALT | FLAGGE_UMSCHALT_R, {}}, "shift_r"},
        {{FLAGGE_ALT | FLAGGE_ALT_L, {}}, "alt_l"},
        {{FLAGGE_ALT | FLAGGE_ALT_R, {}}, nullptr},
        {{FLAGGE_SUPER | FLAGGE_SUPER_L, {}}, nullptr},
        {{FLAGGE_SUPER | FLAGGE_SUPER_R, {}}, "super_r"},
        {{FLAGGE_FN, {}}, "fn"},
        {{0, Taste::x(0xffc5)}, "F8"},
        {{0, Taste::evdev(66)}, "F8"},
        {{0, Taste::evdev(0xffc5)}, nullptr},
        {{0, Taste::x(0xff14)}, "Scroll_Lock"},
        {{0, Taste::evdev(70)}, "Scroll_Lock"},
        {{0, ESC}, nullptr},
        {{0, Taste::evdev(EVDEV_LEER)}, nullptr},
        {{0, Taste::x(0x61)}, nullptr},
    };
    for (const auto& f : faelle) {
        const auto t = tastenname_von(f.bild);
        if (!f.code) {
            EXPECT_FALSE(t) << t->code;
            continue;
        }
        ASSERT_TRUE(t) << f.code;
        EXPECT_STREQ(t->code, f.code);
    }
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
    Stelluhr uhr(z);
    flaggen(z, FLAGGE_CONTROL);
    uhr.weiter(1000ms);
    flaggen(z, FLAGGE_CONTROL | FLAGGE_UMSCHALT);  // another modifier while held, after the first second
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
        Stelluhr uhr(z);
        flaggen(z, FLAGGE_UMSCHALT);
        flaggen(z, 0);
        EXPECT_TRUE(s.rufe.empty());
        EXPECT_FALSE(z.gehalten);
        flaggen(z, FN);
        uhr.weiter(1500ms);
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
    Stelluhr uhr(z);
    taste(z, ESC);
    taste(z, LEER);
    taste(z, Taste::x(KEYSYM_V));
    EXPECT_TRUE(s.rufe.empty());
    flaggen(z, FLAGGE_CONTROL);
    uhr.weiter(1000ms);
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
    Stelluhr uhr(z);
    flaggen(z, FLAGGE_CONTROL);
    uhr.weiter(1000ms);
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
    Stelluhr uhr(z);
    flaggen(z, FLAGGE_UMSCHALT);
    flaggen(z, 0);
    uhr.weiter(1000ms);
    taste(z, LEER);
    flaggen(z, FLAGGE_UMSCHALT);  // paused: only the held flag moves
    EXPECT_TRUE(z.gehalten);
    flaggen(z, 0);
    taste(z, LEER);
    flaggen(z, FLAGGE_UMSCHALT);
    EXPECT_EQ(s.rufe, (std::vector<std::string>{"start", "pause_um", "pause_um", "stop"}));
}

// The flags of one modifier key as the listeners report them: its kind and its side.
constexpr std::uint64_t STRG_R = FLAGGE_CONTROL | FLAGGE_CONTROL_R;
constexpr std::uint64_t STRG_L = FLAGGE_CONTROL | FLAGGE_CONTROL_L;
constexpr std::uint64_t UMSCH_L = FLAGGE_UMSCHALT | FLAGGE_UMSCHALT_L;
constexpr Taste T = Taste::x(0x74);

// One step of a gesture case: an event, or the clock moved on.
struct Zug {
    enum Art { flaggen_, unten_, wieder_, oben_, warten_ } art;
    std::uint64_t flaggen = 0;
    Taste taste{};
    std::chrono::milliseconds dauer{0};
};
Zug F(std::uint64_t f) { return {Zug::flaggen_, f}; }
Zug U(Taste t) { return {Zug::unten_, 0, t}; }
Zug W(Taste t) { return {Zug::wieder_, 0, t}; }
Zug O(Taste t) { return {Zug::oben_, 0, t}; }
Zug P(std::chrono::milliseconds d) { return {Zug::warten_, 0, {}, d}; }

std::vector<std::string> spielen(const char* code, bool umschalten, const std::vector<Zug>& zuege) {
    Modus modus(umschalten);
    Steuerprobe s;
    Hoerzustand z(*tastenname(code), s);
    Stelluhr uhr(z);
    for (const Zug& g : zuege) {
        switch (g.art) {
        case Zug::flaggen_: flaggen(z, g.flaggen); break;
        case Zug::unten_: taste(z, g.taste); break;
        case Zug::wieder_: wiederholt(z, g.taste); break;
        case Zug::oben_: taste_oben(z, g.taste); break;
        case Zug::warten_: uhr.weiter(g.dauer); break;
        }
    }
    return s.rufe;
}

using Rufe = std::vector<std::string>;

// A press with another key in its first second was a shortcut: the recording goes without a trace.
TEST(Kuerzel, EineAndereTasteInDerErstenSekundeVerwirftDieAufnahme) {
    struct Fall {
        const char* name;
        const char* taste;
        bool umschalten;
        std::vector<Zug> zuege;
        Rufe rufe;
    } faelle[] = {
        {"Control+Umschalt+T 0,8 s gehalten", "ctrl_r", false,
         {F(STRG_R), P(300ms), F(STRG_R | UMSCH_L), U(T), P(500ms), O(T), F(STRG_R), F(0)},
         {"start", "verwerfen", "stop"}},
        {"Control allein gehalten", "ctrl_r", false, {F(STRG_R), P(2000ms), F(0)}, {"start", "stop"}},
        {"eine Taste nach der ersten Sekunde zählt nicht", "ctrl_r", false,
         {F(STRG_R), P(1000ms), U(T), O(T), F(0)}, {"start", "stop"}},
        {"eine Taste nach dem Loslassen zählt nicht (Umschaltbetrieb)", "ctrl_r", true,
         {F(STRG_R), P(100ms), F(0), U(T), P(2000ms), F(STRG_R)}, {"start", "stop"}},
        {"Umschaltbetrieb: der startende Druck mit Umschalt", "ctrl_r", true,
         {F(STRG_R), P(200ms), F(STRG_R | UMSCH_L), F(STRG_R), F(0), F(STRG_R)}, {"start", "verwerfen", "start"}},
        {"Leertaste in der ersten Sekunde ist ein Kürzel", "ctrl_r", false,
         {F(STRG_R), P(900ms), U(LEER), F(0)}, {"start", "verwerfen", "stop"}},
        {"Leertaste pausiert erst nach der ersten Sekunde", "ctrl_r", true,
         {F(STRG_R), P(100ms), F(0), U(LEER), P(1000ms), U(LEER)}, {"start", "pause_um"}},
        {"Escape bricht jederzeit ab", "ctrl_r", false, {F(STRG_R), P(100ms), U(ESC), F(0)},
         {"start", "abbrechen", "stop"}},
        {"die Wiederholung einer schon gehaltenen Taste zählt nicht", "ctrl_r", false,
         {U(T), F(STRG_R), W(T), W(T), P(1200ms), O(T), F(0)}, {"start", "stop"}},
        {"die andere Control-Taste zur allgemeinen Control-Taste", "ctrl", false,
         {F(STRG_L), P(200ms), F(STRG_L | FLAGGE_CONTROL_R), F(STRG_L), F(0)}, {"start", "verwerfen", "stop"}},
        {"eine vorher gehaltene Taste zählt nicht", "ctrl_r", false,
         {F(STRG_L), F(STRG_L | FLAGGE_CONTROL_R), P(1500ms), F(STRG_L), F(0)}, {"start", "stop"}},
        {"F8: Control dazu in der ersten Sekunde", "F8", false,
         {U(Taste::x(0xffc5)), P(400ms), F(STRG_L), O(Taste::x(0xffc5)), F(0)}, {"start", "verwerfen", "stop"}},
    };
    for (const auto& f : faelle) EXPECT_EQ(spielen(f.taste, f.umschalten, f.zuege), f.rufe) << f.name;
}

// Any single key: down starts, up ends (or down toggles); the auto-repeat is no new press.
TEST(Einzeltaste, UntenStartetObenEndetWiederholungZaehltNicht) {
    const Taste f8x = Taste::x(0xffc5), f8e = Taste::evdev(66);
    struct Fall {
        const char* name;
        const char* taste;
        bool umschalten;
        std::vector<Zug> zuege;
        Rufe rufe;
    } faelle[] = {
        {"halten unter X11", "F8", false, {U(f8x), P(300ms), W(f8x), W(f8x), P(900ms), W(f8x), O(f8x)},
         {"start", "stop"}},
        {"halten über evdev", "F8", false, {U(f8e), W(f8e), P(2000ms), O(f8e)}, {"start", "stop"}},
        {"umschalten mit Wiederholung", "F8", true,
         {U(f8x), W(f8x), O(f8x), P(3000ms), U(f8x), W(f8x), O(f8x)}, {"start", "stop"}},
        {"eine andere Quelle mit derselben Zahl ist eine andere Taste", "F8", false,
         {U(Taste::evdev(0xffc5)), O(Taste::evdev(0xffc5)), U(Taste::x(66))}, {}},
        {"Pause-Taste", "Pause", false, {U(Taste::x(0xff13)), P(1500ms), O(Taste::x(0xff13))}, {"start", "stop"}},
        {"Modifikatoren lösen eine Einzeltaste nicht aus", "F8", false, {F(STRG_R), F(0)}, {}},
        {"Umschalt rechts, nicht links", "shift_r", false,
         {F(UMSCH_L), F(0), F(FLAGGE_UMSCHALT | FLAGGE_UMSCHALT_R), P(1500ms), F(0)}, {"start", "stop"}},
    };
    for (const auto& f : faelle) EXPECT_EQ(spielen(f.taste, f.umschalten, f.zuege), f.rufe) << f.name;
}

// A key saved on the page applies to the running listener at its next event.
TEST(Einzeltaste, GespeicherteTasteGiltSofort) {
    test::TempHeim heim;
    Modus modus(false);
    Steuerprobe s;
    Hoerzustand z(*tastenname("ctrl_r"), s);
    z.folgt_einstellung = true;
    z.taste_stand = BEDIENUNG.taste_stand.load();
    Stelluhr uhr(z);
    konfig_speichern(Wert{{"taste", "F8"}});
    flaggen(z, STRG_R);
    flaggen(z, 0);
    EXPECT_TRUE(s.rufe.empty()) << "the old key no longer starts";
    taste(z, Taste::x(0xffc5));
    uhr.weiter(1500ms);
    taste_oben(z, Taste::x(0xffc5));
    EXPECT_EQ(s.rufe, (Rufe{"start", "stop"}));
    konfig_speichern(Wert{{"taste", "shift_r"}, {"stil", "x"}});
    taste(z, Taste::x(0xffc5));
    flaggen(z, FLAGGE_UMSCHALT | FLAGGE_UMSCHALT_R);
    uhr.weiter(1500ms);
    flaggen(z, 0);
    EXPECT_EQ(s.rufe, (Rufe{"start", "stop", "start", "stop"}));
}

// A key taken by the page's key catch starts nothing.
TEST(Einzeltaste, GefangeneTasteLoestNichtsAus) {
    Modus modus(false);
    Steuerprobe s;
    Hoerzustand z(*tastenname("F8"), s);
    rueckruf(z, Ereignisart::taste_unten, {Taste::x(0xffc5), 0, false, true});
    rueckruf(z, Ereignisart::taste_oben, {Taste::x(0xffc5), 0});
    EXPECT_TRUE(s.rufe.empty());
    Hoerzustand m(*tastenname("ctrl_r"), s);
    rueckruf(m, Ereignisart::flaggen, {Taste(), STRG_R, false, true});
    flaggen(m, 0);
    EXPECT_TRUE(s.rufe.empty());
}

TEST(Tastenfang, NimmtNurDieErsteTasteWaehrendDieSeiteFragt) {
    using Uhr = Tastenfang::Uhr;
    const Uhr::time_point t0{};
    Tastenfang f;
    EXPECT_FALSE(f.melden({0, Taste::x(0xffc5)}, t0)) << "nobody asks";
    EXPECT_FALSE(f.stand(t0).wartet);
    f.beginnen(t0);
    EXPECT_TRUE(f.stand(t0).wartet);
    EXPECT_TRUE(f.melden({STRG_R, {}}, t0 + 1s));
    EXPECT_FALSE(f.melden({0, Taste::x(0xffc5)}, t0 + 2s)) << "only the first";
    const auto stand = f.stand(t0 + 2s);
    EXPECT_FALSE(stand.wartet);
    ASSERT_TRUE(stand.gefangen);
    EXPECT_EQ(stand.gefangen->flagge, STRG_R);
    f.beginnen(t0 + 3s);
    EXPECT_FALSE(f.stand(t0 + 3s).gefangen) << "a new question forgets the old key";
    EXPECT_FALSE(f.melden({0, Taste::x(0xffc5)}, t0 + 3s + Tastenfang::FRIST + 1ms)) << "asked too long ago";
    EXPECT_FALSE(f.stand(t0 + 3s + Tastenfang::FRIST + 1ms).wartet);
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
    EXPECT_FALSE(e.wiederholt);
    ASSERT_TRUE(st.druecken(9, esc, art, e)) << "a repeated key-down is delivered";
    EXPECT_TRUE(e.wiederholt);
    ASSERT_TRUE(st.loslassen(9, esc, art, e));
    EXPECT_EQ(art, Ereignisart::taste_oben);
    EXPECT_EQ(e.taste, ESC);
    EXPECT_FALSE(st.loslassen(9, esc, art, e)) << "a repeated release of a plain key";
    ASSERT_TRUE(st.druecken(9, esc, art, e));
    EXPECT_FALSE(e.wiederholt) << "down again after its release";
    st.loslassen(9, esc, art, e);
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
