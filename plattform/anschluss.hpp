#pragma once
// How the core reaches the desktop. The facilities of plattform/*.hpp that need desktop libraries
// (X11, GTK, PulseAudio, FFmpeg, cairo, AT-SPI) go through this table, which the program's main
// fills with plattform_anschliessen(). Until then the core behaves as on a machine without a
// display, so the core and its tests link no desktop library.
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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

struct Plattformwege {
    std::function<std::unique_ptr<Mithoerer>(Tastenempfang)> mithoerer;
    std::function<bool()> oberflaeche_bereit;
    std::function<std::size_t(const std::string&, const std::string&, const std::vector<std::string>&)> hinweis_zeigen;
    std::shared_ptr<Pillenanzeige> pillenanzeige;
    std::function<Raster(double, double, int, const std::function<void(Malgrund&)>&)> bild_rastern;
    std::function<RecorderAntwort(const std::filesystem::path&, const AufnahmeEinstellungen&, const std::string&)>
        recorder_anlegen;
    std::function<AufnahmeFertig(const std::filesystem::path&)> aufnahme_fertigen;
    std::function<RecorderAntwort(const std::string&, double)> pegelmesser_anlegen;
    std::function<Tonquellen()> tonquellen;
    std::shared_ptr<Desktoprechte> rechte;
    // Shared, so that a copy of the table (tests keep one to put back) keeps the same clipboard.
    std::shared_ptr<Zwischenablage> zwischenablage;
    std::shared_ptr<Fokus> fokus;
    std::shared_ptr<Tastendruck> tastendruck;
    std::shared_ptr<Klangspieler> klangspieler;
    // The start-up line naming the desktop backend and the ways it found. Main thread, after
    // oberflaeche_bereit.
    std::function<std::string()> anschluss_beschreiben;
    std::function<std::unique_ptr<Leiste>(const std::filesystem::path&, Leistenmenue)> leiste_anlegen;
    std::function<bool()> leistenwirt_da;
    std::function<std::unique_ptr<Einstellungsfenster>(const std::string&)> einstellungsfenster_bauen;
    std::function<void()> vorwaermen;
};

// Set once at start-up, before any other thread runs; read afterwards.
Plattformwege& plattformwege();

// Opens ahead what the first paste or sound would otherwise open while the user waits (the
// accessibility bus and its focus listener, the clipboard, the XTest connection, the sound server
// connection): the XTest connection on a thread of its own, the rest on the main thread once its
// main loop runs. Returns at once; call
// on the main thread. Does nothing without the desktop layer.
void plattform_vorwaermen();

// Fills plattformwege() with the desktop layer. Defined in the desktop library (orvane_plattform):
// only binaries linked with it can call it.
void plattform_anschliessen();
// Only the sound server's part of it (recording, level meter, inputs): what a program needs that
// opens no window.
void ton_anschliessen();

}  // namespace orvane
