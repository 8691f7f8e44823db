#include "delivery/einfuegen.hpp"

#include "basis/ausgabe.hpp"
#include "basis/konfig.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/tastendruck.hpp"
#include "plattform/zwischenablage.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <cctype>
#include <initializer_list>
#include <string_view>
#include <exception>
#include <future>
#include <thread>

namespace orvane {
namespace {

struct Pruefung {
    bool aktiv = true;
    bool terminal = false;
};

bool _gleich(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == y; });
}

bool _einer_von(const Fensterklasse& fenster, std::initializer_list<std::string_view> namen) {
    return std::any_of(namen.begin(), namen.end(),
                       [&](std::string_view n) { return _gleich(fenster.instanz, n) || _gleich(fenster.klasse, n); });
}

// Without an accessible element in focus, the focused window's class tells terminals apart, which
// would take Control+V for a control character.
Pruefung _nach_fenster() {
    const std::optional<Fensterklasse> fenster = _einfuegewege().fensterklasse();
    if (!fenster) return {};
    switch (fensterart(*fenster)) {
    case Fensterart::sonstiges:
        return {};
    case Fensterart::terminal:
        return {true, true};
    case Fensterart::terminal_ohne_einfuegetaste:
        break;
    }
    zeile(format("Kein Eingabefeld im Fokus (%s), Text bleibt in der Zwischenablage.", fenster->klasse.c_str()));
    return {false, false};
}

Pruefung _fokus_pruefen() {
    try {
        std::unique_ptr<Fokuselement> element = _einfuegewege().fokus();
        if (!element) return _nach_fenster();
        if (element->wert_einstellbar() == true) return {true, element->terminal()};
        const std::optional<Rolle> rolle = element->rolle();
        if (!rolle) return {};
        if (std::find(SCHREIBFELDER.begin(), SCHREIBFELDER.end(), rolle->art) != SCHREIBFELDER.end())
            return {true, element->terminal()};
        zeile(format("Kein Eingabefeld im Fokus (%s), Text bleibt in der Zwischenablage.", rolle->name.c_str()));
        return {false, false};
    } catch (const std::exception& e) {
        zeile(format("Fokus ließ sich nicht prüfen (%s), füge ein wie bisher.", e.what()));
        return {};
    }
}

// How many put-backs still wait for their moment: the end of the service waits for them, so that
// the earlier text does not go with the process.
struct Zuruecklegen {
    std::mutex m;
    int offen = 0;
};

const std::shared_ptr<Zuruecklegen>& zuruecklegen() {
    static const auto z = std::make_shared<Zuruecklegen>();
    return z;
}

void _zurueck(std::string diktat, std::string frueher, std::chrono::milliseconds nach) {
    const auto z = zuruecklegen();
    {
        std::lock_guard lock(z->m);
        ++z->offen;
    }
    std::thread([z, diktat = std::move(diktat), frueher = std::move(frueher), nach] {
        // Not sooner: the target program may fetch the text only some time after the keystroke.
        std::this_thread::sleep_for(nach);
        try {
            // A copy the user made meanwhile stays: only our own text is replaced.
            _einfuegewege().tauschen(diktat, frueher);
        } catch (const std::exception& e) {
            zeile(format("Zwischenablage ließ sich nicht zurücklegen (%s).", e.what()));
        }
        std::lock_guard lock(z->m);
        --z->offen;
    }).detach();
}

}  // namespace

Fensterart fensterart(const Fensterklasse& fenster) {
    if (_einer_von(fenster, {"xterm", "uxterm", "lxterm", "koi8rxterm", "rxvt", "urxvt", "rxvt-unicode"}))
        return Fensterart::terminal_ohne_einfuegetaste;
    if (_einer_von(fenster, {"st", "st-256color", "stterm", "stterm-256color", "kitty", "alacritty", "foot",
                             "footclient", "wezterm", "org.wezfurlong.wezterm", "xfce4-terminal", "gnome-terminal",
                             "gnome-terminal-server", "konsole", "terminator", "tilix", "terminology", "lxterminal",
                             "mate-terminal", "sakura", "qterminal", "termite", "guake", "tilda", "yakuake",
                             "cool-retro-term", "kgx", "org.gnome.console", "ptyxis", "roxterm", "eterm", "aterm",
                             "termit", "deepin-terminal", "contour", "ghostty", "com.mitchellh.ghostty", "blackbox",
                             "zutty", "terminal"}))
        return Fensterart::terminal;
    return Fensterart::sonstiges;
}

Einfuegewege& _einfuegewege() {
    static Einfuegewege wege{zwischenablage_lesen, zwischenablage_leeren_vor_setzen, zwischenablage_setzen,
                             zwischenablage_tauschen, fokus_element, einfuege_tastendruck_bereiten,
                             std::chrono::milliseconds(1000), fokusfenster_klasse};
    return wege;
}

bool eingabefeld_aktiv() { return _fokus_pruefen().aktiv; }

void zuruecklegen_abwarten(std::chrono::milliseconds hoechstens) {
    const auto& z = zuruecklegen();
    auto offen = [&] {
        std::lock_guard lock(z->m);
        return z->offen > 0;
    };
    // The put-back may need the main loop (the clipboard belongs to it): it turns meanwhile.
    const auto grenze = std::chrono::steady_clock::now() + hoechstens;
    while (offen() && std::chrono::steady_clock::now() < grenze)
        hauptschleife_pumpen(std::chrono::milliseconds(5));
}

bool einfuegen(const std::string& text) {
    Einfuegewege& wege = _einfuegewege();
    // The earlier text is read while the focus is checked (neither changes anything), and the
    // keystroke gets ready while the clipboard changes: where it takes a program of its own, that
    // program starts meanwhile.
    std::future<std::optional<std::string>> lesen = std::async(std::launch::async, wege.lesen);
    const Pruefung fokus = _fokus_pruefen();
    std::function<void()> tastendruck;
    if (fokus.aktiv) tastendruck = wege.tastendruck(fokus.terminal);
    const std::optional<std::string> frueher = lesen.get();
    wege.leeren();
    wege.setzen(text);
    if (!fokus.aktiv) return false;
    tastendruck();
    if (konfig_wahr(konfig(), "zwischenablage_behalten")) return true;
    if (!frueher) return true;
    _zurueck(text, *frueher, wege.zurueck_nach);
    return true;
}

}  // namespace orvane
