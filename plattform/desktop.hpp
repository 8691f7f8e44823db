#pragma once
// Private to plattform/: the desktop layer's implementations of the facilities that the core
// reaches through plattform/anschluss.hpp.
#include "plattform/fenster.hpp"
#include "plattform/fokus.hpp"
#include "plattform/klang.hpp"
#include "plattform/leiste.hpp"
#include "plattform/malgrund.hpp"
#include "plattform/pillenfenster.hpp"
#include "plattform/rechte.hpp"
#include "plattform/recorder.hpp"
#include "plattform/tastatur.hpp"
#include "plattform/tastendruck.hpp"
#include "plattform/zwischenablage.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::desktop {

std::unique_ptr<Mithoerer> mithoerer_anlegen(Tastenempfang empfang);
bool oberflaeche_bereit();
std::size_t hinweis_zeigen(const std::string& titel, const std::string& text, const std::vector<std::string>& knoepfe);
std::shared_ptr<Pillenanzeige> pillenanzeige_anlegen();
std::unique_ptr<Pillenfenster> pillenfenster_oeffnen(double breite, double hoehe, double abstand_unten,
                                                     PillenMaler maler);
Raster bild_rastern(double breite, double hoehe, int skala, const std::function<void(Malgrund&)>& maler);
std::shared_ptr<Klangspieler> klangspieler_anlegen();
RecorderAntwort recorder_anlegen(const std::filesystem::path& pfad, const AufnahmeEinstellungen& einstellungen,
                                 const std::string& quelle);
AufnahmeFertig aufnahme_fertigen(const std::filesystem::path& pfad);
RecorderAntwort pegelmesser_anlegen(const std::string& quelle, double abtastrate);
Tonquellen tonquellen();
// The X11 permissions; the sound server's (recht_mikrofon) serve both backends.
std::shared_ptr<Desktoprechte> rechte_anlegen();
bool recht_mikrofon();
std::shared_ptr<Zwischenablage> zwischenablage_anlegen();
std::shared_ptr<Fokus> fokus_x11_anlegen();
std::unique_ptr<Fokuselement> fokus_element();
std::shared_ptr<Tastendruck> tastendruck_anlegen();
void einfuege_tastendruck(bool terminal);
std::optional<Fensterklasse> fokusfenster_klasse();
std::unique_ptr<Leiste> leiste_anlegen(const std::filesystem::path& bild, Leistenmenue menue);
bool leistenwirt_da();
std::unique_ptr<Einstellungsfenster> einstellungsfenster_bauen(const std::string& adresse);
void vorwaermen();
// Parts of vorwaermen(): the first two on the main thread only (else they do nothing), the XTest
// connection on any thread.
void fokus_vorwaermen();
void zwischenablage_vorwaermen();
void tastendruck_vorwaermen();
// At the end of the service: no paste key goes down any more; waits up to 1 s for a paste under
// way, then lets up every key the pastes left down.
void tasten_loslassen();

}  // namespace orvane::desktop
