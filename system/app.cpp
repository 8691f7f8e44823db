#include "system/app.hpp"

#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "basis/protokoll.hpp"
#include "plattform/fenster.hpp"
#include "plattform/leiste.hpp"
#include "plattform/prozess.hpp"
#include "system/rechte.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The tool of the assembly step; its name opens the step's failure message.
const char* const BAUWERKZEUG = "cp";
const char* const SYMBOLDATEI = "orvane.svg";

void schreiben(const fs::path& pfad, const std::string& inhalt) {
    std::ofstream aus(pfad, std::ios::binary | std::ios::trunc);
    if (!aus) throw std::system_error(errno, std::generic_category(), pfad.string());
    aus << inhalt;
    aus.flush();
    if (!aus) throw std::system_error(errno, std::generic_category(), pfad.string());
}

std::string eintrag_text(const fs::path& ziel) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvane\n"
           "Comment=" + std::string(MIKROFON_TEXT) + "\n"
           "Exec=" + exec_wert(ziel / "sprechwerk") + "\n"
           "Icon=" + APP_ID + "\n"
           "Terminal=false\n"
           "Categories=Utility;Accessibility;\n"
           "StartupNotify=false\n";
}

// Runs a tool whose result does not matter; a missing tool included.
void nebenbei(const std::vector<std::string>& argv) {
    try {
        prozess_lesen(argv);
    } catch (const std::exception&) {
    }
}

// Assembles the program folder as "Orvane" in the build folder's "dist" and answers its path.
fs::path zusammenstellen(const fs::path& bau) {
    const fs::path werk = bau / "work" / "Orvane";
    const fs::path fertig = bau / "dist" / "Orvane";
    fs::remove_all(werk);
    fs::remove_all(fertig);
    fs::create_directories(werk);
    fs::create_directories(fertig.parent_path());

    std::vector<std::string> argv = {BAUWERKZEUG, "-R", "--", (programmordner() / "sprechwerk").string(),
                                     (programmordner() / PROGRAMM_MODUL).string(),
                                     ressource("oberflaeche.html").string(), ressource("toene").string()};
    std::error_code ec;
    if (fs::exists(ressource(SYMBOLDATEI), ec)) argv.push_back(ressource(SYMBOLDATEI).string());
    // The settings window's module and the tray icon, where this program has them beside it.
    for (const fs::path& beiwerk : {programmordner() / FENSTER_MODUL, ressource(LEISTEN_SYMBOL)})
        if (fs::exists(beiwerk, ec)) argv.push_back(beiwerk.string());
    argv.push_back(werk.string() + "/");
    const ProzessErgebnis r = prozess_lesen(argv);
    if (r.status != 0)
        throw AppFehler(std::string(BAUWERKZEUG) + " ist gescheitert:\n" + letzte_zeichen(r.text, 2000));
    // The mark tells the program that it runs as the installed app.
    schreiben(werk / APP_MARKE, std::string(APP_ID) + "\n");
    fs::rename(werk, fertig);
    return fertig;
}

// Replaces `ziel` as a whole by a copy of `fertig`. The copy is made beside the target first, so
// that a failing copy leaves an installed app as it was.
void einsetzen(const fs::path& fertig, const fs::path& ziel) {
    fs::create_directories(ziel.parent_path());
    const fs::path neu = ziel.parent_path() / ("." + ziel.filename().string() + ".neu");
    fs::remove_all(neu);
    fs::copy(fertig, neu, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(ziel);
    fs::rename(neu, ziel);
}

void anmelden(const fs::path& ziel) {
    const fs::path eintrag = APP_EINTRAG();
    fs::create_directories(eintrag.parent_path());
    schreiben(eintrag, eintrag_text(ziel));
    std::error_code ec;
    if (fs::exists(ziel / SYMBOLDATEI, ec)) {
        fs::create_directories(APP_SYMBOL().parent_path());
        fs::copy_file(ziel / SYMBOLDATEI, APP_SYMBOL(), fs::copy_options::overwrite_existing);
    }
    nebenbei({"update-desktop-database", eintrag.parent_path().string()});
}

}  // namespace

fs::path APP() { return heimat() / ".local" / "opt" / "Orvane"; }

fs::path APP_EINTRAG() { return heimat() / ".local" / "share" / "applications" / (std::string(APP_ID) + ".desktop"); }

fs::path APP_SYMBOL() {
    return heimat() / ".local" / "share" / "icons" / "hicolor" / "scalable" / "apps" / (std::string(APP_ID) + ".svg");
}

std::string exec_wert(const fs::path& programm) {
    const std::string p = programm.string();
    std::string aus;
    bool quoten = false;
    for (char c : p) {
        if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) quoten = true;
        // Inside quotes these four are escaped with a backslash; the file format then doubles
        // every backslash once more.
        if (c == '"' || c == '`' || c == '$') aus += "\\\\";
        if (c == '\\') aus += "\\\\\\";
        aus.push_back(c);
        if (c == '%') aus.push_back('%');
    }
    return quoten ? "\"" + aus + "\"" : aus;
}

std::string letzte_zeichen(const std::string& text, std::size_t n) {
    std::size_t i = text.size();
    std::size_t gezaehlt = 0;
    while (i > 0 && gezaehlt < n) {
        --i;
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++gezaehlt;
    }
    return text.substr(i);
}

fs::path app_bauen(const std::optional<fs::path>& ziel) {
    // A system installation is complete where it lies: it is the installed program.
    if (systeminstallation()) return programmordner() / "sprechwerk";
    const fs::path wohin = ziel.value_or(APP());
    std::error_code ec;
    if (!fs::exists(ressource(SYMBOLDATEI), ec) && fs::exists(ressource("symbol"), ec))
        nebenbei({ressource("symbol").string()});
    const fs::path fertig = zusammenstellen(fs::temp_directory_path() / "orvane-bau");
    einsetzen(fertig, wohin);
    anmelden(wohin);
    return wohin;
}

void app_befehl() {
    if (systeminstallation()) {
        zeile("Orvane ist im System installiert (" + (programmordner() / "sprechwerk").string() +
              "): nichts zusammenzubauen. Das Anwendungsmenü und der Autostart starten dieses Programm.");
        return;
    }
    fs::path pfad;
    try {
        pfad = app_bauen();
    } catch (const AppFehler& e) {
        beenden_mit(*e.what() ? e.what() : "Anlegen fehlgeschlagen");
    } catch (const std::exception& e) {
        beenden_mit(std::string("Anlegen fehlgeschlagen: ") + e.what());
    }
    std::string namen;
    for (const auto& r : RECHTE) namen += (namen.empty() ? "" : ", ") + std::string(r.name);
    zeile("Programm angelegt: " + pfad.string());
    zeile("Protokoll läuft nach ~/.local/state/Orvane/Orvane.log");
    // Linux grants these to the session, not to a program: nothing to grant again for this one.
    zeile("Gut zu wissen: " + namen +
          " gibt die Sitzung jedem Programm gleich, das installierte braucht keine eigene Freigabe. Beim Start sagt "
          "Orvane, was fehlt.");
}

}  // namespace orvane
