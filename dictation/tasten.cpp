#include "dictation/tasten.hpp"

#include "basis/ausgabe.hpp"
#include "basis/konfig.hpp"

#include <chrono>

namespace orvane {
namespace {

constexpr std::chrono::nanoseconds WARNGRENZE = std::chrono::milliseconds(400);

std::chrono::nanoseconds monoton() { return std::chrono::steady_clock::now().time_since_epoch(); }

std::chrono::nanoseconds jetzt(const Hoerzustand& z) { return z.uhr ? z.uhr() : monoton(); }

// A key saved on the page applies from the next key event on. A key held across the change counts
// as let go.
void nachfuehren(Hoerzustand& z) {
    if (!z.folgt_einstellung) return;
    const unsigned stand = BEDIENUNG.taste_stand.load();
    if (stand == z.taste_stand) return;
    z.taste_stand = stand;
    const Tastenname neu = taste_zu(BEDIENUNG.taste());
    if (std::string(neu.code) == z.ausloeser.code) return;
    z.ausloeser = neu;
    z.gehalten = false;
}

bool in_erster_sekunde(const Hoerzustand& z) {
    return z.gestartet && jetzt(z) - *z.gestartet < KUERZEL_ZEIT;
}

// Another key than the trigger went down.
void anderer_druck(Hoerzustand& z, Sondertaste sonder, bool wiederholt) {
    Diktatsteuerung& s = z.steuerung;
    if (!s.laeuft()) return;
    if (sonder == Sondertaste::escape) {
        z.gestartet.reset();
        s.abbrechen();
        return;
    }
    if (z.kuerzelregel && in_erster_sekunde(z)) {
        if (!wiederholt && z.gehalten) {
            z.gestartet.reset();
            s.verwerfen();
        }
        return;  // Space pauses only once the first second is over
    }
    if (sonder == Sondertaste::leer) s.pause_um();
}

void flaggen_sehen(Hoerzustand& z, std::uint64_t flaggen) {
    const std::uint64_t neu = flaggen & ~z.flaggen;
    z.flaggen = flaggen;
    const std::uint64_t maske = z.ausloeser.maske;
    if (maske == 0) {
        if (neu != 0) anderer_druck(z, Sondertaste::keine, false);
        return;
    }
    const bool unten = (flaggen & maske) != 0;
    // A modifier that goes down while the trigger is held already is another key.
    if (unten && z.gehalten && neu != 0) anderer_druck(z, Sondertaste::keine, false);
    ausloeser_bewegen(z, unten);
}

}  // namespace

Tastenname taste_zu(const std::string& code, std::string* hinweis) {
    if (auto t = tastenname(code)) return *t;
    if (hinweis) *hinweis = taste_unbekannt_zeile(code);
    return *tastenname(STANDARD_TASTE);
}

Schritt tastenschritt(bool umschalten, bool unten, bool gehalten, bool laeuft) {
    if (!unten) return {(!umschalten && gehalten) ? Aktion::stop : Aktion::keine, false};
    if (gehalten) return {Aktion::keine, true};
    if (umschalten && laeuft) return {Aktion::stop, true};
    return {Aktion::start, true};
}

const Tastenereignis& rueckruf(Hoerzustand& zustand, Ereignisart typ, const Tastenereignis& ereignis) {
    if (typ == Ereignisart::aus_zeitlimit || typ == Ereignisart::aus_eingabe) {
        if (zustand.tap) zustand.tap->einschalten();
        zeile("Der Tastatur-Mithörer war abgeschaltet und läuft wieder. Passiert, wenn dieser Rückruf zu lange "
              "braucht — dann geht ein Tastendruck verloren.");
        return ereignis;
    }
    nachfuehren(zustand);
    if (ereignis.gefangen) {
        // Taken for the settings page: no gesture acts on it.
        if (typ == Ereignisart::flaggen) zustand.flaggen = ereignis.flaggen;
        return ereignis;
    }
    switch (typ) {
    case Ereignisart::taste_unten:
        if (!ist_taste(zustand.ausloeser, ereignis.taste)) {
            anderer_druck(zustand, sondertaste(ereignis.taste), ereignis.wiederholt);
        } else if (!ereignis.wiederholt) {
            ausloeser_bewegen(zustand, true);
        }
        break;
    case Ereignisart::taste_oben:
        if (ist_taste(zustand.ausloeser, ereignis.taste)) ausloeser_bewegen(zustand, false);
        break;
    case Ereignisart::flaggen:
        flaggen_sehen(zustand, ereignis.flaggen);
        break;
    default:
        break;
    }
    return ereignis;
}

void ausloeser_bewegen(Hoerzustand& zustand, bool unten) {
    Diktatsteuerung& s = zustand.steuerung;
    if (s.ist_pausiert()) {
        zustand.gehalten = unten;
        return;
    }
    const Schritt schritt = tastenschritt(BEDIENUNG.umschalten, unten, zustand.gehalten, s.laeuft());
    zustand.gehalten = schritt.gehalten;
    handeln(zustand, schritt.aktion);
}

void handeln(Hoerzustand& zustand, Aktion aktion) {
    if (aktion == Aktion::keine) return;
    const auto vorher = jetzt(zustand);
    if (aktion == Aktion::start) {
        zustand.steuerung.start();
        if (zustand.steuerung.laeuft()) zustand.gestartet = vorher;
    } else {
        zustand.gestartet.reset();
        zustand.steuerung.stop();
    }
    const auto dauer = jetzt(zustand) - vorher;
    if (dauer > WARNGRENZE)
        zeile(format("Achtung: %s hat %.1f s gebraucht. Kommt der Ton noch später, liegt es nicht am Programm, "
                     "sondern am Weg des Tastendrucks dorthin.",
                     aktion == Aktion::start ? "Aufnahmestart" : "Aufnahmeende",
                     std::chrono::duration<double>(dauer).count()));
}

std::unique_ptr<Mithoerer> tap_anlegen(Hoerzustand& zustand) {
    return Mithoerer::anlegen([&zustand](Ereignisart typ, const Tastenereignis& e) { rueckruf(zustand, typ, e); });
}

}  // namespace orvane
