#include "plattform/desktop.hpp"
#include "plattform/linux/fenster_modul.hpp"

#include "basis/c_griff.hpp"
#include "basis/daten.hpp"
#include "plattform/linux/gtk_start.hpp"

#include <dlfcn.h>

#include <stdexcept>

namespace orvane {
namespace {

using Modul = CGriff<void, dlclose>;

// Main thread only. Loaded once and kept: the window's code must outlive every window it built.
void* modul() {
    static const Modul m(::dlopen((programmordner() / FENSTER_MODUL).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (!m) throw std::runtime_error("Fenstermodul " + (programmordner() / FENSTER_MODUL).string() + " fehlt");
    return m.get();
}

}  // namespace

std::unique_ptr<Einstellungsfenster> desktop::einstellungsfenster_bauen(const std::string& adresse) {
    if (!gtk_starten()) throw std::runtime_error("kein Bildschirm erreichbar");
    auto* bauen = reinterpret_cast<decltype(&orvane_einstellungsfenster_bauen)>(
        ::dlsym(modul(), "orvane_einstellungsfenster_bauen"));
    if (!bauen) throw std::runtime_error("Fenstermodul ohne Einstieg");
    std::unique_ptr<Einstellungsfenster> f(bauen(adresse.c_str()));
    if (!f) throw std::runtime_error("Fenster ließ sich nicht bauen");
    return f;
}

}  // namespace orvane
