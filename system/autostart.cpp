#include "system/autostart.hpp"

#include "basis/daten.hpp"
#include "system/app.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace orvane {

namespace fs = std::filesystem;

fs::path AGENT() { return heimat() / ".config" / "autostart" / (std::string(APP_ID) + ".desktop"); }

fs::path installiertes_programm(const fs::path& bin) {
    return systeminstallation(bin) ? bin / "sprechwerk" : APP() / "sprechwerk";
}

fs::path installiertes_programm() { return installiertes_programm(programmordner()); }

std::string autostart_inhalt() {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvane\n"
           "Comment=" + std::string(MIKROFON_TEXT) + "\n"
           "Exec=" + exec_wert(installiertes_programm()) + "\n"
           "Icon=" + APP_ID + "\n"
           "Terminal=false\n"
           "StartupNotify=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool autostart_an() {
    std::error_code ec;
    return fs::exists(AGENT(), ec);
}

bool autostart_setzen(bool an) {
    const fs::path agent = AGENT();
    if (!an) {
        fs::remove(agent);  // no file is no error; a failing delete throws
        return false;
    }
    fs::create_directories(agent.parent_path());
    // A half-written entry must never be left for the session to read: write beside it, then rename.
    const fs::path neu = agent.parent_path() / ("." + agent.filename().string() + ".neu");
    {
        std::ofstream aus(neu, std::ios::binary | std::ios::trunc);
        if (!aus) throw std::system_error(errno, std::generic_category(), "Autostart-Eintrag nicht schreibbar");
        aus << autostart_inhalt();
        aus.flush();
        if (!aus) throw std::system_error(errno, std::generic_category(), "Autostart-Eintrag nicht schreibbar");
    }
    fs::rename(neu, agent);
    return true;
}

}  // namespace orvane
