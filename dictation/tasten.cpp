#include "dictation/tasten.hpp"

#include "basis/ausgabe.hpp"
#include "basis/konfig.hpp"

#include <chrono>

namespace orvane {
namespace {

constexpr std::chrono::nanoseconds WARNGRENZE = std::chrono::milliseconds(400);

std::chrono::nanoseconds monoton() { return std::chrono::steady_clock::now().time_since_epoch(); }

}  // namespace

const Ausloeser& taste_zu(const std::string& code) {
    for (const auto& t : TASTEN)
        if (code == t.code) return t;
    return TASTEN[0];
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
    Diktatsteuerung& s = zustand.steuerung;
    if (typ == Ereignisart::taste_unten) {
        if (s.laeuft()) {
            const Sondertaste sonder = sondertaste(ereignis.taste);
            if (sonder == Sondertaste::escape) {
                s.abbrechen();
            } else if (sonder == Sondertaste::leer) {
                s.pause_um();
            }
        }
        return ereignis;
    }
    const bool unten = (ereignis.flaggen & zustand.maske) != 0;
    if (s.ist_pausiert()) {
        zustand.gehalten = unten;
        return ereignis;
    }
    const Schritt schritt = tastenschritt(BEDIENUNG.umschalten, unten, zustand.gehalten, s.laeuft());
    zustand.gehalten = schritt.gehalten;
    handeln(zustand, schritt.aktion);
    return ereignis;
}

void handeln(Hoerzustand& zustand, Aktion aktion) {
    if (aktion == Aktion::keine) return;
    using Uhr = std::function<std::chrono::nanoseconds()>;
    const Uhr uhr = zustand.uhr ? zustand.uhr : Uhr(monoton);
    const auto vorher = uhr();
    if (aktion == Aktion::start) {
        zustand.steuerung.start();
    } else {
        zustand.steuerung.stop();
    }
    const auto dauer = uhr() - vorher;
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
