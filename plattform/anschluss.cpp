#include "plattform/anschluss.hpp"

#include "plattform/fenster.hpp"
#include "plattform/hinweis.hpp"
#include "plattform/klang.hpp"
#include "plattform/leiste.hpp"
#include "plattform/rechte.hpp"
#include "plattform/tastendruck.hpp"
#include "plattform/zwischenablage.hpp"

#include <stdexcept>

namespace orvane {
namespace {

[[noreturn]] void ohne_bildschirm() { throw std::runtime_error("kein Bildschirm erreichbar"); }

}  // namespace

Plattformwege& plattformwege() {
    static Plattformwege wege;
    return wege;
}

std::unique_ptr<Mithoerer> Mithoerer::anlegen(Tastenempfang empfang) {
    auto& w = plattformwege();
    if (!w.mithoerer) throw TastaturFehlt("kein X-Bildschirm erreichbar");
    return w.mithoerer(std::move(empfang));
}

bool oberflaeche_bereit() {
    auto& w = plattformwege();
    return w.oberflaeche_bereit && w.oberflaeche_bereit();
}

std::size_t hinweis_zeigen(const std::string& titel, const std::string& text, const std::vector<std::string>& knoepfe) {
    auto& w = plattformwege();
    if (!w.hinweis_zeigen) ohne_bildschirm();
    return w.hinweis_zeigen(titel, text, knoepfe);
}

std::unique_ptr<Pillenfenster> pillenfenster_oeffnen(double breite, double hoehe, double abstand_unten,
                                                     PillenMaler maler) {
    const std::shared_ptr<Pillenanzeige> anzeige = plattformwege().pillenanzeige;
    if (!anzeige) return std::make_unique<PillenfensterOhneAnzeige>();
    return anzeige->oeffnen(breite, hoehe, abstand_unten, std::move(maler));
}

Raster bild_rastern(double breite, double hoehe, int skala, const std::function<void(Malgrund&)>& maler) {
    auto& w = plattformwege();
    if (!w.bild_rastern) throw std::runtime_error("keine Zeichenbibliothek angeschlossen");
    return w.bild_rastern(breite, hoehe, skala, maler);
}

RecorderAntwort recorder_anlegen(const std::filesystem::path& pfad, const AufnahmeEinstellungen& einstellungen,
                                 const std::string& quelle) {
    auto& w = plattformwege();
    if (!w.recorder_anlegen) return {nullptr, "kein Tonserver erreichbar"};
    return w.recorder_anlegen(pfad, einstellungen, quelle);
}

RecorderAntwort pegelmesser_anlegen(const std::string& quelle, double abtastrate) {
    auto& w = plattformwege();
    if (!w.pegelmesser_anlegen) return {nullptr, "kein Tonserver erreichbar"};
    return w.pegelmesser_anlegen(quelle, abtastrate);
}

Tonquellen tonquellen() {
    auto& w = plattformwege();
    if (!w.tonquellen) return {{}, "kein Tonserver erreichbar", {}};
    return w.tonquellen();
}

AufnahmeFertig aufnahme_fertigen(const std::filesystem::path& pfad) {
    auto& w = plattformwege();
    // Without the library the file stays as it is, for a start that has it.
    if (!w.aufnahme_fertigen) return {AufnahmeFertig::Art::unschreibbar, 0.0, "keine Tonbibliothek angeschlossen"};
    return w.aufnahme_fertigen(pfad);
}

// Held for the call, so that a table put back meanwhile does not end it.
bool recht_eingabe() {
    const auto r = plattformwege().rechte;
    return r && r->eingabe();
}

bool recht_tasten() {
    const auto r = plattformwege().rechte;
    return r && r->tastendruck();
}

bool recht_mikrofon() {
    const auto r = plattformwege().rechte;
    return r && r->mikrofon();
}

std::vector<std::string> rechte_wege() {
    const auto r = plattformwege().rechte;
    return r ? r->wege() : std::vector<std::string>();
}

bool rechte_entbehrlich() {
    const auto r = plattformwege().rechte;
    return r && r->entbehrlich();
}

namespace {

// The chosen clipboard; without one, as on a machine without a display. Held for the call, so that
// a table put back meanwhile does not end it.
std::shared_ptr<Zwischenablage> ablage() {
    std::shared_ptr<Zwischenablage> z = plattformwege().zwischenablage;
    if (!z) ohne_bildschirm();
    return z;
}

}  // namespace

std::optional<std::string> zwischenablage_lesen() { return ablage()->lesen(); }
void zwischenablage_leeren() { ablage()->leeren(); }
void zwischenablage_leeren_vor_setzen() { ablage()->leeren_vor_setzen(); }
void zwischenablage_setzen(const std::string& text) { ablage()->setzen(text); }
bool zwischenablage_tauschen(const std::string& erwartet, const std::string& neu) {
    return ablage()->tauschen(erwartet, neu);
}
void zwischenablage_uebergeben() { ablage()->uebergeben(); }

std::unique_ptr<Fokuselement> fokus_element() {
    const std::shared_ptr<Fokus> f = plattformwege().fokus;
    return f ? f->element() : nullptr;
}

void einfuege_tastendruck(bool terminal) {
    const std::shared_ptr<Tastendruck> t = plattformwege().tastendruck;
    if (!t) throw std::runtime_error("kein X-Bildschirm erreichbar");
    t->senden(terminal);
}

std::function<void()> einfuege_tastendruck_bereiten(bool terminal) {
    const std::shared_ptr<Tastendruck> t = plattformwege().tastendruck;
    if (!t) return [terminal] { einfuege_tastendruck(terminal); };
    return t->bereiten(terminal);
}

void tasten_loslassen() {
    if (const std::shared_ptr<Tastendruck> t = plattformwege().tastendruck) t->loslassen();
}

std::optional<Fensterklasse> fokusfenster_klasse() {
    const std::shared_ptr<Fokus> f = plattformwege().fokus;
    return f ? f->fensterklasse() : std::nullopt;
}

std::unique_ptr<Leiste> leiste_anlegen(const std::filesystem::path& bild, Leistenmenue menue) {
    auto& w = plattformwege();
    if (!w.leiste_anlegen) ohne_bildschirm();
    return w.leiste_anlegen(bild, std::move(menue));
}

bool leistenwirt_da() {
    auto& w = plattformwege();
    return w.leistenwirt_da && w.leistenwirt_da();
}

std::unique_ptr<Einstellungsfenster> einstellungsfenster_bauen(const std::string& adresse) {
    auto& w = plattformwege();
    if (!w.einstellungsfenster_bauen) ohne_bildschirm();
    return w.einstellungsfenster_bauen(adresse);
}

void klang_spielen(const std::string& name, const std::filesystem::path& datei) {
    if (const std::shared_ptr<Klangspieler> k = plattformwege().klangspieler) k->spielen(name, datei);
}

void plattform_vorwaermen() {
    auto& w = plattformwege();
    if (w.vorwaermen) w.vorwaermen();
    if (w.klangspieler) w.klangspieler->verbinden();
}

}  // namespace orvane
