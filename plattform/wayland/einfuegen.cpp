// The clipboard and the paste keystroke on Wayland, through wl-copy/wl-paste (data control) and
// wtype (virtual keyboard) as child processes (plattform/prozess.hpp): arguments as lists, never a
// shell, and every run ended when it takes longer than its limit.
#include "plattform/wayland/wayland.hpp"

#include "plattform/desktop.hpp"
#include "plattform/prozess.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace orvane::wayland {
namespace {

using namespace std::chrono_literals;

// An owner that does not answer would hold a read as long as it likes: as with X11, such a read
// counts as "no text" (the limit includes the start of wl-paste).
constexpr auto LESEGRENZE = 1000ms;
constexpr auto SETZGRENZE = 3000ms;
// Seven steps with a pause of 0.01 s each, and the start of wtype.
constexpr auto TASTENGRENZE = 3000ms;

// The tool's own message, first line, for the user's line.
std::string meldung(const Kindlauf& l) {
    if (l.status < 0) return "keine Antwort";
    std::string m = l.fehler.empty() ? l.aus : l.fehler;
    m = m.substr(0, m.find('\n'));
    return m.empty() ? "Status " + std::to_string(l.status) : m;
}

bool enthaelt(const std::string& text, std::string_view teil) { return text.find(teil) != std::string::npos; }

std::optional<std::string> ablage_lesen() {
    const Kindlauf l = prozess_fuehren({"wl-paste", "--no-newline", "--type", "text"}, "", LESEGRENZE);
    if (l.status == 0) return l.aus;
    // Without a compositor nothing else can work either: that reaches the caller.
    if (enthaelt(l.fehler, "Failed to connect"))
        throw std::runtime_error("Zwischenablage nicht lesbar (wl-paste: " + meldung(l) + ")");
    // Every other answer ("No selection", "No suitable type of content copied", an owner that does
    // not answer) counts as no text, as a silent owner does on X11: at worst the earlier text is
    // not put back.
    return std::nullopt;
}

void ablage_schreiben(const std::vector<std::string>& argv, const std::string& eingabe) {
    const Kindlauf l = prozess_fuehren(argv, eingabe, SETZGRENZE);
    if (l.status != 0) throw std::runtime_error("Zwischenablage nicht beschreibbar (wl-copy: " + meldung(l) + ")");
}

// The text last put on the clipboard, for the notification when it cannot be pasted.
std::mutex gesetzt_riegel;
std::string zuletzt_gesetzt;

void ablage_setzen(const std::string& text) {
    // The text goes on standard input: in the argument list it would be readable by every user
    // through /proc, and long texts would not fit.
    ablage_schreiben({"wl-copy", "--type", "text/plain;charset=utf-8"}, text);
    std::lock_guard lock(gesetzt_riegel);
    zuletzt_gesetzt = text;
}

// Where no keystroke can be sent (GNOME offers no virtual keyboard), the text is shown in a desktop
// notification, so that the user sees it and knows it waits on the clipboard. Best effort: without
// a notification server only the failure itself reaches the caller.
void text_zeigen() {
    std::string text;
    {
        std::lock_guard lock(gesetzt_riegel);
        text = zuletzt_gesetzt;
    }
    if (text.empty()) return;
    desktop::mitteilung_zeigen("Text nicht eingefügt",
                               "Einfügen ist hier nicht möglich, der Text liegt in der Zwischenablage:\n" + text);
}

// The steps of one wtype run. It first reads its standard input to the end (a text typed there,
// none here): so the run can start, connect and hand over its key map ahead, and send its keys
// only once that input is closed. The modifiers are those of wtype's own keyboard: keys the user
// still holds on a real keyboard do not change the paste. GTK skips the highest key of a virtual
// keyboard's key map, and a run's key map holds only the keys of that run: a trailing VoidSymbol
// takes that place. It types nothing in fields and terminals alike, and it is no modifier, so a key
// listener that sees it (through XWayland) cannot take it for a trigger key.
std::vector<std::string> tastenschritte(bool terminal) {
    std::vector<std::string> a = {"wtype", "-", "-M", "ctrl", "-s", "10"};
    if (terminal) a.insert(a.end(), {"-M", "shift", "-s", "10"});
    a.insert(a.end(), {"-P", "v", "-s", "10", "-p", "v", "-s", "10"});
    if (terminal) a.insert(a.end(), {"-m", "shift", "-s", "10"});
    a.insert(a.end(), {"-m", "ctrl", "-s", "10", "-P", "VoidSymbol", "-s", "10", "-p", "VoidSymbol", "-s", "10"});
    return a;
}

// Held while a wtype run sends its keys: one run at a time.
std::timed_mutex tastenriegel;

// Before the process ends, a run that is sending its keys completes, within its limit: the kernel
// would kill it with the thread that started it, and killed halfway it could leave Control pressed
// for the focused window. A run still waiting for its cue is killed and sends nothing.
void laufenden_tastendruck_abwarten() {
    if (tastenriegel.try_lock_for(TASTENGRENZE)) tastenriegel.unlock();
}

// For an end through exit(); the service's own end goes through Tastendruck::loslassen.
struct Ausklang {
    Ausklang() = default;
    Ausklang(const Ausklang&) = delete;
    Ausklang& operator=(const Ausklang&) = delete;
    ~Ausklang() { laufenden_tastendruck_abwarten(); }
} ausklang;

// A wtype run started ahead and waiting for its cue; a failure to start reaches the sender. It must
// not act when this process dies before: the kernel kills it with the thread that started it, and
// that thread waits for it or kills it.
class Tastenlauf {
public:
    explicit Tastenlauf(bool terminal) {
        try {
            kind_.emplace(tastenschritte(terminal), Kindprozess::Bindung::an_faden);
        } catch (const std::exception&) {
            fehler_ = std::current_exception();
        }
    }

    void senden() {
        if (fehler_) std::rethrow_exception(fehler_);
        if (!kind_) throw std::runtime_error("kein Tastendruck möglich (schon gesendet)");
        std::lock_guard lock(tastenriegel);
        const Kindlauf l = kind_->abwarten("", TASTENGRENZE);
        kind_.reset();
        if (l.status != 0) throw std::runtime_error("kein Tastendruck möglich (wtype: " + meldung(l) + ")");
    }

private:
    std::optional<Kindprozess> kind_;
    std::exception_ptr fehler_;
};

// The sending of a prepared keystroke, with the notification where it fails.
std::function<void()> tastendruck_bereiten(bool terminal) {
    auto lauf = std::make_shared<Tastenlauf>(terminal);
    return [lauf] {
        try {
            lauf->senden();
        } catch (const std::exception&) {
            text_zeigen();
            throw;
        }
    };
}

class WaylandZwischenablage final : public Zwischenablage {
public:
    std::optional<std::string> lesen() override { return ablage_lesen(); }
    void leeren() override { ablage_schreiben({"wl-copy", "--clear"}, ""); }
    // wl-copy offers a new selection with its own types only: nothing of the earlier one is left
    // to clear, and a wl-copy run of its own for it would only delay the paste.
    void leeren_vor_setzen() override {}
    void setzen(const std::string& text) override { ablage_setzen(text); }
    // Not one step as on X11: another program may copy between the read and the write. The window
    // is a few milliseconds long, once, a second after a paste.
    bool tauschen(const std::string& erwartet, const std::string& neu) override {
        if (ablage_lesen() != erwartet) return false;
        ablage_setzen(neu);
        return true;
    }
    // wl-copy's own process serves the text until another program copies, also after this program
    // has ended: nothing to hand over.
    void uebergeben() override {}
};

class WaylandTastendruck final : public Tastendruck {
public:
    void senden(bool terminal) override { tastendruck_bereiten(terminal)(); }
    std::function<void()> bereiten(bool terminal) override { return tastendruck_bereiten(terminal); }
    void loslassen() override { laufenden_tastendruck_abwarten(); }
};

}  // namespace

bool programm_da(const std::string& name) { return programm_pfad(name).has_value(); }

void einfuegen_anschliessen(Plattformwege& w) {
    w.zwischenablage = std::make_shared<WaylandZwischenablage>();
    w.tastendruck = std::make_shared<WaylandTastendruck>();
}

}  // namespace orvane::wayland
