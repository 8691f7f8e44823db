#pragma once
// Keyboards read directly from the kernel's input devices (/dev/input/event*), for sessions where
// no display server hands every key to the program. Pure parts, free of any library: turning
// `input_event` records into the listener's two event kinds with the same flag masks as the X11
// listener, finding keyboards in a folder, and following that folder for devices that come and go.
// The device side (libevdev, the main loop) is in evdev_tasten.cpp.
#include "basis/c_griff.hpp"
#include "plattform/tastatur.hpp"

#include <linux/input.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvane {

// What an evdev key code means to the listener: a modifier's flag or a plain key.
Tastenbild evdev_bild(unsigned code);

// The keys down on one device, as the kernel reports them after events were lost.
using Tastenabfrage = std::function<std::vector<unsigned>(unsigned geraet)>;

// Follows the keys of every device and delivers key-downs and flag changes. Devices are told apart
// by a number the caller gives each (never reused), so that the same key on two keyboards counts
// twice and the flags are those of all keyboards together. Not thread-safe: one thread feeds it.
class Evdevdekoder {
public:
    Evdevdekoder(Tastenempfang empfang, Tastenabfrage abfrage);
    // One record of device `geraet`.
    void satz(unsigned geraet, const input_event& e);
    // Keys already down when the device was opened (no event is delivered for them).
    void vorbelegen(unsigned geraet, const std::vector<unsigned>& codes);
    // The device is gone: its keys count as let go.
    void geraet_weg(unsigned geraet);
    std::uint64_t flaggen() const { return stand_.flaggen(); }

private:
    void druecken(unsigned geraet, unsigned code);
    void loslassen(unsigned geraet, unsigned code);
    void abgleichen(unsigned geraet);
    std::vector<unsigned> codes_von(unsigned geraet) const;
    Tastenempfang empfang_;
    Tastenabfrage abfrage_;
    Tastenstand stand_;
    std::set<unsigned> verloren_;  // devices between a SYN_DROPPED and the next SYN_REPORT
};

// Reads whole `input_event` records from a non-blocking descriptor, keeping a partial one for the
// next call. Answers false when the device is gone (end of file, ENODEV) or failed otherwise.
class Satzleser {
public:
    bool lesen(int fd, const std::function<void(const input_event&)>& weiter);

private:
    std::string rest_;
};

// The keys down on an evdev device now (EVIOCGKEY); empty when the query fails.
std::vector<unsigned> tasten_unten_abfragen(int fd);

// Whether a device with these capabilities is a keyboard (letters, Space and a modifier), not a
// power button, a lid switch, a mouse or a headset. `hat(typ, code)` tells the capabilities.
bool ist_tastatur(const std::function<bool(unsigned typ, unsigned code)>& hat);

// The names of the event device nodes in `ordner` ("event<number>"), sorted by number.
std::vector<std::string> geraete_namen(const std::filesystem::path& ordner);

// An opened keyboard node.
struct Tastaturknoten {
    std::string name;
    Fd fd;
};
// The result of looking through a folder: the keyboards opened, and how many nodes refused access.
struct Tastaturfund {
    std::vector<Tastaturknoten> tastaturen;
    int verweigert = 0;
};
// Opens every event node in `ordner` whose name is not in `schon_offen` (read only, non-blocking)
// and keeps those that `pruefen` calls keyboards.
Tastaturfund tastaturen_suchen(const std::filesystem::path& ordner, const std::function<bool(int fd)>& pruefen,
                               const std::set<std::string>& schon_offen = {});

// The line for a user whose keyboards cannot be read.
extern const char* const EVDEV_ZUGANG_FEHLT;

// Follows a folder for event nodes that appear (or get new access rights: the device manager sets
// them just after creating the node) and disappear.
class Ordnerwache {
public:
    struct Aenderung {
        std::string name;
        bool da;  // true: new or changed; false: removed
    };
    // Throws std::runtime_error when the folder cannot be watched.
    explicit Ordnerwache(const std::filesystem::path& ordner);
    int fd() const { return fd_.get(); }
    // The changes to event nodes since the last call (non-blocking).
    std::vector<Aenderung> lesen();

private:
    Fd fd_;
};

}  // namespace orvane
