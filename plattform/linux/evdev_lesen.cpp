#include "plattform/evdev_lesen.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvane {
namespace fs = std::filesystem;

namespace {

// Device number and key code in one key number for the shared key state.
unsigned taste_nr(unsigned geraet, unsigned code) { return (geraet << 16) | (code & 0xffff); }
unsigned geraet_von(unsigned nr) { return nr >> 16; }
unsigned code_von(unsigned nr) { return nr & 0xffff; }

bool ist_ereignisname(const std::string& name) {
    return name.size() > 5 && name.starts_with("event") &&
           std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

const char* const EVDEV_ZUGANG_FEHLT =
    "Die Tastaturen in /dev/input sind für dieses Konto nicht lesbar. Abhilfe: das Konto in die Gruppe "
    "„input\" aufnehmen (sudo usermod -aG input $USER) und neu anmelden.";

static_assert(KEY_ESC == EVDEV_ESCAPE && KEY_SPACE == EVDEV_LEER && KEY_V == EVDEV_V);

Tastenbild evdev_bild(unsigned code) {
    switch (code) {
    case KEY_LEFTSHIFT:
        return {FLAGGE_UMSCHALT | FLAGGE_UMSCHALT_L, {}};
    case KEY_RIGHTSHIFT:
        return {FLAGGE_UMSCHALT | FLAGGE_UMSCHALT_R, {}};
    case KEY_LEFTCTRL:
        return {FLAGGE_CONTROL | FLAGGE_CONTROL_L, {}};
    case KEY_RIGHTCTRL:
        return {FLAGGE_CONTROL | FLAGGE_CONTROL_R, {}};
    case KEY_LEFTALT:
        return {FLAGGE_ALT | FLAGGE_ALT_L, {}};
    case KEY_RIGHTALT:
        return {FLAGGE_ALT | FLAGGE_ALT_R, {}};
    case KEY_LEFTMETA:
        return {FLAGGE_SUPER | FLAGGE_SUPER_L, {}};
    case KEY_RIGHTMETA:
        return {FLAGGE_SUPER | FLAGGE_SUPER_R, {}};
    case KEY_FN:
        return {FLAGGE_FN, {}};
    default:
        return {0, Taste::evdev(code)};
    }
}

// The trigger key table names plain keys by these codes.
static_assert(KEY_F1 == 59 && KEY_F10 == 68 && KEY_F11 == 87 && KEY_F12 == 88 && KEY_F13 == 183 && KEY_F24 == 194 &&
              KEY_PAUSE == 119 && KEY_SCROLLLOCK == 70 && KEY_SYSRQ == 99 && KEY_INSERT == 110 && KEY_DELETE == 111 &&
              KEY_HOME == 102 && KEY_END == 107 && KEY_PAGEUP == 104 && KEY_PAGEDOWN == 109 && KEY_COMPOSE == 127);

// ---- decoding -----------------------------------------------------------------------------------

Evdevdekoder::Evdevdekoder(Tastenempfang empfang, Tastenabfrage abfrage)
    : empfang_(std::move(empfang)), abfrage_(std::move(abfrage)) {}

void Evdevdekoder::druecken(unsigned geraet, unsigned code) {
    Ereignisart art{};
    Tastenereignis e;
    if (stand_.druecken(taste_nr(geraet, code), evdev_bild(code), art, e)) empfang_(art, e);
}

void Evdevdekoder::loslassen(unsigned geraet, unsigned code) {
    Ereignisart art{};
    Tastenereignis e;
    if (stand_.loslassen(taste_nr(geraet, code), evdev_bild(code), art, e)) empfang_(art, e);
}

std::vector<unsigned> Evdevdekoder::codes_von(unsigned geraet) const {
    std::vector<unsigned> codes;
    for (unsigned nr : stand_.unten())
        if (geraet_von(nr) == geraet) codes.push_back(code_von(nr));
    return codes;
}

void Evdevdekoder::satz(unsigned geraet, const input_event& e) {
    if (e.type == EV_SYN && e.code == SYN_DROPPED) {
        verloren_.insert(geraet);
        return;
    }
    if (verloren_.count(geraet)) {
        // The kernel's rule: after a loss, drop everything up to and including the next report,
        // then ask for the state.
        if (e.type == EV_SYN && e.code == SYN_REPORT) {
            verloren_.erase(geraet);
            abgleichen(geraet);
        }
        return;
    }
    if (e.type != EV_KEY || e.code > KEY_MAX) return;
    // 1 down, 2 auto-repeat (delivered as a repeated key-down), 0 up.
    if (e.value == 0) {
        loslassen(geraet, e.code);
    } else if (e.value == 1 || e.value == 2) {
        druecken(geraet, e.code);
    }
}

void Evdevdekoder::abgleichen(unsigned geraet) {
    const std::vector<unsigned> jetzt = abfrage_ ? abfrage_(geraet) : std::vector<unsigned>{};
    for (unsigned code : codes_von(geraet))
        if (std::find(jetzt.begin(), jetzt.end(), code) == jetzt.end()) loslassen(geraet, code);
    const std::vector<unsigned> vorher = codes_von(geraet);
    for (unsigned code : jetzt) {
        if (std::find(vorher.begin(), vorher.end(), code) != vorher.end()) continue;
        // A modifier that went down meanwhile changes the flags; a plain key's press is long past.
        if (evdev_bild(code).flagge != 0) {
            druecken(geraet, code);
        } else {
            stand_.vorbelegen(taste_nr(geraet, code), evdev_bild(code));
        }
    }
}

void Evdevdekoder::vorbelegen(unsigned geraet, const std::vector<unsigned>& codes) {
    for (unsigned code : codes) stand_.vorbelegen(taste_nr(geraet, code), evdev_bild(code));
}

void Evdevdekoder::geraet_weg(unsigned geraet) {
    verloren_.erase(geraet);
    for (unsigned code : codes_von(geraet)) loslassen(geraet, code);
}

// ---- reading ------------------------------------------------------------------------------------

bool Satzleser::lesen(int fd, const std::function<void(const input_event&)>& weiter) {
    std::array<char, 64 * sizeof(input_event)> puffer;
    while (true) {
        const ssize_t n = ::read(fd, puffer.data(), puffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        rest_.append(puffer.data(), static_cast<size_t>(n));
        size_t pos = 0;
        for (; pos + sizeof(input_event) <= rest_.size(); pos += sizeof(input_event)) {
            input_event e;
            std::memcpy(&e, rest_.data() + pos, sizeof(e));
            weiter(e);
        }
        rest_.erase(0, pos);
    }
}

std::vector<unsigned> tasten_unten_abfragen(int fd) {
    std::array<unsigned char, KEY_MAX / 8 + 1> bits{};
    std::vector<unsigned> codes;
    if (::ioctl(fd, EVIOCGKEY(bits.size()), bits.data()) < 0) return codes;
    for (unsigned code = 0; code <= KEY_MAX; ++code)
        if (bits[code / 8] & (1u << (code % 8))) codes.push_back(code);
    return codes;
}

// ---- finding keyboards --------------------------------------------------------------------------

bool ist_tastatur(const std::function<bool(unsigned, unsigned)>& hat) {
    if (!hat(EV_KEY, KEY_A) || !hat(EV_KEY, KEY_Z) || !hat(EV_KEY, KEY_SPACE)) return false;
    for (unsigned m : {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_LEFTALT, KEY_RIGHTCTRL, KEY_RIGHTSHIFT, KEY_RIGHTALT})
        if (hat(EV_KEY, m)) return true;
    return false;
}

std::vector<std::string> geraete_namen(const fs::path& ordner) {
    std::vector<std::string> namen;
    std::error_code ec;
    for (const auto& eintrag : fs::directory_iterator(ordner, ec)) {
        std::string name = eintrag.path().filename().string();
        if (ist_ereignisname(name)) namen.push_back(std::move(name));
    }
    std::sort(namen.begin(), namen.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return namen;
}

Tastaturfund tastaturen_suchen(const fs::path& ordner, const std::function<bool(int)>& pruefen,
                               const std::set<std::string>& schon_offen) {
    Tastaturfund fund;
    for (const std::string& name : geraete_namen(ordner)) {
        if (schon_offen.count(name)) continue;
        Fd fd(::open((ordner / name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            if (errno == EACCES || errno == EPERM) ++fund.verweigert;
            continue;
        }
        if (pruefen(fd.get())) fund.tastaturen.push_back({name, std::move(fd)});
    }
    return fund;
}

// ---- following the folder ----------------------------------------------------------------------

Ordnerwache::Ordnerwache(const fs::path& ordner) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!fd_) throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
    if (::inotify_add_watch(fd_.get(), ordner.c_str(), IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) <
        0)
        throw std::runtime_error(std::strerror(errno));
}

std::vector<Ordnerwache::Aenderung> Ordnerwache::lesen() {
    std::vector<Aenderung> aenderungen;
    alignas(inotify_event) std::array<char, 4096> puffer;
    while (true) {
        const ssize_t n = ::read(fd_.get(), puffer.data(), puffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return aenderungen;
        for (ssize_t pos = 0; pos < n;) {
            inotify_event kopf;
            std::memcpy(&kopf, puffer.data() + pos, sizeof(kopf));
            const char* name_anfang = puffer.data() + pos + sizeof(inotify_event);
            const std::string name(name_anfang, strnlen(name_anfang, kopf.len));
            if (ist_ereignisname(name))
                aenderungen.push_back({name, (kopf.mask & (IN_DELETE | IN_MOVED_FROM)) == 0});
            pos += static_cast<ssize_t>(sizeof(inotify_event) + kopf.len);
        }
    }
}

}  // namespace orvane
