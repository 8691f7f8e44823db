// Checks of the gesture logic, the trigger keys, the level scale, the pill's motion and the
// calibration.
#include "basis/ausgabe.hpp"
#include "basis/konfig.hpp"
#include "calibration/kalibrierung.hpp"
#include "dictation/tasten.hpp"
#include "dictation/verarbeiten.hpp"
#include "feedback/overlay.hpp"
#include "selfcheck/pruefen.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

namespace orvane::selbstpruefung {

namespace {

bool nah(double a, double b, double toleranz = 1e-9) { return std::fabs(a - b) <= toleranz; }

std::vector<double> reihe(std::initializer_list<std::pair<int, double>> teile) {
    std::vector<double> werte;
    for (const auto& [anzahl, db] : teile) werte.insert(werte.end(), static_cast<std::size_t>(anzahl), db);
    return werte;
}

std::string zahl(double x) { return format("%g", x); }

int hellster(double phase) {
    int best = 0;
    for (int i = 1; i < BALKEN; ++i)
        if (lauflicht(i, phase) > lauflicht(best, phase)) best = i;
    return best;
}

std::vector<double> baender(double pegel, double t, int schritte, std::vector<double> werte = std::vector<double>(BALKEN)) {
    for (int i = 0; i < schritte; ++i) equalizer(werte, pegel, t);
    return werte;
}

}  // namespace

void gesten() {
    struct Zeile {
        bool umschalten, unten, gehalten, laeuft;
        Schritt soll;
        const char* text;
    };
    const Zeile zeilen[] = {
        {false, true, false, false, {Aktion::start, true}, nullptr},
        {false, true, true, true, {Aktion::keine, true}, nullptr},
        {false, false, true, true, {Aktion::stop, false}, nullptr},
        {false, false, false, false, {Aktion::keine, false}, nullptr},
        {true, true, false, false, {Aktion::start, true}, nullptr},
        {true, false, true, true, {Aktion::keine, false}, "Loslassen darf im Umschaltbetrieb nicht beenden"},
        {true, true, false, true, {Aktion::stop, true}, nullptr},
        {true, true, true, true, {Aktion::keine, true}, "Halten darf nicht flattern"},
    };
    for (const auto& z : zeilen) {
        const Schritt ist = tastenschritt(z.umschalten, z.unten, z.gehalten, z.laeuft);
        pruefen(ist == z.soll, z.text ? z.text
                                      : format("Geste falsch entschieden (Umschalten %d, unten %d, gehalten %d, "
                                               "Aufnahme %d)",
                                               z.umschalten, z.unten, z.gehalten, z.laeuft));
    }
}

void trigger_tasten() {
    std::set<std::string> codes;
    std::set<std::uint32_t> keysyms, evdev;
    size_t einfache = 0;
    for (const auto& t : tastennamen()) {
        codes.insert(t.code);
        if (t.maske != 0) continue;
        ++einfache;
        keysyms.insert(t.keysym);
        evdev.insert(t.evdev);
        pruefen(sondertaste(Taste::x(t.keysym)) == Sondertaste::keine &&
                    sondertaste(Taste::evdev(t.evdev)) == Sondertaste::keine,
                format("%s darf weder Escape noch Leertaste noch V sein", t.code));
    }
    pruefen(codes.size() == tastennamen().size(), "jeder Tastenname nur einmal");
    pruefen(keysyms.size() == einfache && evdev.size() == einfache, "jede Taste mit eigenem Keysym und Gerätecode");
    pruefen(!codes.count("cmd") && !codes.count("alt_r") && !codes.count("super_l"),
            "Cmd, AltGr und die linke Super-Taste dürfen nicht wählbar sein");
    for (const char* alt : {"fn", "ctrl", "alt", "shift"})
        pruefen(tastenname(alt).has_value(), format("die gespeicherte Taste „%s\" muss weiter gelten", alt));
    pruefen(tastenname(STANDARD_TASTE).has_value(), "die Standardtaste muss wählbar sein");
    for (const auto& a : tastennamen()) {
        if (a.maske == 0) continue;
        for (const auto& b : tastennamen())
            pruefen(&a == &b || (a.maske & b.maske) == 0, format("%s überschneidet sich mit einer anderen", a.code));
        pruefen((a.maske & CMD) == 0, "Cmd darf keine der Masken treffen, sonst löst das Einfügen selbst aus");
    }
    pruefen((CMD & FN) == 0, "Cmd darf nicht als Fn zählen");
    pruefen((taste_zu("shift").maske & FN) == 0, "Shift darf nicht als Fn zählen");
    pruefen((taste_zu("alt").maske & FN) == 0, "Alt darf nicht als Fn zählen");
    pruefen(std::string(taste_zu("cmd").code) == STANDARD_TASTE, "ein unbekannter Name gilt als die Standardtaste");
}

void pegel_skala() {
    pruefen(pegel_anteil(-160.0) == 0.0 && pegel_anteil(RUHE_DB) == 0.0, "unten muss die Skala leer sein");
    pruefen(pegel_anteil(VOLL_DB) == 1.0 && pegel_anteil(-5.0) == 1.0, "oben wird gekappt");
    pruefen(nah(pegel_anteil((RUHE_DB + VOLL_DB) / 2.0), 0.5), "Mitte der Skala");
    pruefen(pegel_anteil(-35.0) > pegel_anteil(-50.0), "lauter heißt höher");
    for (double db : {-44.0, -38.0, -30.0, -20.0}) {
        const double a = pegel_anteil(db);
        pruefen(a > 0.05 && a < 1.0, format("Sprache bei %.0f dB zeigt keine Dynamik", db));
    }
    pruefen(pegel_anteil(-55.0, 10.0) > pegel_anteil(-55.0), "Regler macht empfindlicher");
    for (double sprechen : {-45.0, -35.0, -20.0})
        pruefen(nah(pegel_anteil(sprechen, VOLL_DB - sprechen), 1.0), "Einmessen trifft nicht");
}

void sprechpegel() {
    const auto [stufe, empf] = _empfindlichkeit_aus(reihe({{80, -70.0}, {20, -30.0}}));
    pruefen(stufe == -30.0, format("Pausen dürfen den Sprechpegel nicht drücken (%s)", zahl(stufe).c_str()));
    pruefen(empf == 22.0 && empf == VOLL_DB - stufe, zahl(empf));
    pruefen(pegel_anteil(-30.0, empf) == 1.0, "nach dem Einmessen voller Ausschlag");
    pruefen(pegel_anteil(-70.0, empf) == 0.0, "Pausen bleiben stumm");
    const double knacks = _empfindlichkeit_aus(reihe({{99, -70.0}, {1, 0.0}})).first;
    pruefen(knacks == -70.0, "ein einzelner Knacks zählt nicht als Sprache");
}

void sprachreihe() {
    const std::vector<double> db = {-55.7, -59.3, -10.2, -10.3, -8.8,  -9.4,  -11.1, -8.8,  -13.4, -14.6,
                                    -12.3, -9.9,  -8.1,  -12.3, -8.9,  -12.0, -16.8, -34.3, -7.7,  -12.5,
                                    -13.1, -19.6, -26.5, -31.4, -23.9, -25.0, -26.8, -35.7, -30.9, -34.2};
    std::vector<double> a;
    for (double x : db) a.push_back(pegel_anteil(x, 0.0));
    pruefen(a[0] == 0.0 && a[1] == 0.0, "Stille vor dem Sprechen bleibt leer");
    const std::vector<double> rest(a.begin() + 2, a.end());
    const auto [klein, gross] = std::minmax_element(rest.begin(), rest.end());
    pruefen(*gross == 1.0, "die lautesten Stellen müssen voll ausschlagen");
    pruefen(*klein < 0.4, format("die leisen Stellen müssen deutlich niedriger sein (%.2f)", *klein));
    std::set<double> stufen;
    for (double x : rest) stufen.insert(std::round(x * 8.0));
    pruefen(stufen.size() >= 6,
            format("nur %zu verschiedene Balkenhöhen — das sieht aus wie Animation", stufen.size()));
    const auto voll = std::count_if(rest.begin(), rest.end(), [](double x) { return x >= 0.999; });
    pruefen(static_cast<std::size_t>(voll) * 2 < rest.size(),
            format("%ld von %zu Werten am Anschlag", static_cast<long>(voll), rest.size()));
}

void lauflicht_pruefen() {
    std::vector<int> plaetze;
    for (double phase : {1.0, 1.6, 2.2, 2.8}) plaetze.push_back(hellster(phase));
    pruefen(std::is_sorted(plaetze.begin(), plaetze.end()), "der helle Punkt muss nach rechts wandern, nicht springen");
    pruefen(plaetze.front() != plaetze.back(), "das Lauflicht steht still");
    double hell = 0.0, dunkel = 1.0;
    for (int i = 0; i < BALKEN; ++i) {
        hell = std::max(hell, lauflicht(i, 2.0));
        dunkel = std::min(dunkel, lauflicht(i, 2.0));
    }
    pruefen(hell > 0.8 && dunkel < 0.2, "zu wenig Kontrast zwischen Punkt und Rest");
    for (double phase : {0.0, 3.0, 7.0, 11.5})
        for (int i = 0; i < BALKEN; ++i) {
            const double w = lauflicht(i, phase);
            pruefen(w >= 0.0 && w <= 1.0, format("Lauflicht bei Phase %.1f außerhalb von 0 bis 1: %g", phase, w));
        }
}

void equalizer_pruefen() {
    const std::vector<double> voll = baender(1.0, 2000.0, 140);
    const double hoechstes = *std::max_element(voll.begin(), voll.end());
    pruefen(hoechstes > 0.6, format("bei vollem Pegel müssen die Bänder deutlich ausschlagen (%.2f)", hoechstes));
    std::set<long> verschieden;
    for (double w : voll) verschieden.insert(std::lround(w * 100.0));
    pruefen(verschieden.size() > 3, "alle Bänder gleich hoch — das ist kein Equalizer");
    const std::vector<double> frueh = baender(1.0, 2000.0, 8);
    pruefen(frueh[0] < 0.7 * voll[0],
            format("das erste Band zieht zu schnell nach (%.2f von %.2f)", frueh[0], voll[0]));
    const std::vector<double> still = baender(0.0, 3000.0, 260, voll);
    const double rest = *std::max_element(still.begin(), still.end());
    pruefen(rest < 0.02, format("bei Stille müssen die Bänder auf null fallen (%.3f)", rest));
    const std::vector<double> laut = baender(0.9, 2000.0, 140), leise = baender(0.2, 2000.0, 140);
    pruefen(std::accumulate(laut.begin(), laut.end(), 0.0) > 2.0 * std::accumulate(leise.begin(), leise.end(), 0.0),
            "lauter muss sichtbar höher ausschlagen");
}

void nachmessen_pruefen() {
    const double vorher = konfig_zahl(konfig(), "empfindlichkeit");
    pruefen(!anzeige_nachmessen(reihe({{5, -10.0}})) && konfig_zahl(konfig(), "empfindlichkeit") == vorher,
            "zu kurze Aufnahme ändert nichts");
    pruefen(!anzeige_nachmessen(reihe({{50, -95.0}})) && konfig_zahl(konfig(), "empfindlichkeit") == vorher,
            "reine Stille ändert nichts");
    const auto [stufe, empf] = _empfindlichkeit_aus(reihe({{80, -60.0}, {20, -20.0}}));
    pruefen(stufe == -20.0 && empf == 12.0, format("(%s, %s)", zahl(stufe).c_str(), zahl(empf).c_str()));
    const double leiser = pegel_anteil(-35.0, empf);
    pruefen(pegel_anteil(-20.0, empf) == 1.0 && leiser > 0.0 && leiser < 0.8,
            "nach dem Einmessen muss leiseres Sprechen sichtbar niedriger sein");
}

}  // namespace orvane::selbstpruefung
