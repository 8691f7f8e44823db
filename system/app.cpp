#include "system/app.hpp"

#include "basis/arbeitsordner.hpp"
#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "basis/protokoll.hpp"
#include "plattform/fenster.hpp"
#include "plattform/leiste.hpp"
#include "plattform/prozess.hpp"
#include "system/rechte.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

// What the program folder is assembled from: the program, its module, the page, the sounds, and
// the icon, the settings window's module and the tray icon where this program has them beside it.
std::vector<fs::path> bestandteile() {
    std::vector<fs::path> quellen = {programmordner() / "sprechwerk", programmordner() / PROGRAMM_MODUL,
                                     ressource("oberflaeche.html"), ressource("toene")};
    std::error_code ec;
    for (const fs::path& beiwerk :
         {ressource(SYMBOLDATEI), programmordner() / FENSTER_MODUL, ressource(LEISTEN_SYMBOL)})
        if (fs::exists(beiwerk, ec)) quellen.push_back(beiwerk);
    return quellen;
}

bool gleicher_inhalt(const fs::path& a, const fs::path& b) {
    std::ifstream ea(a, std::ios::binary), eb(b, std::ios::binary);
    if (!ea || !eb) return false;
    std::vector<char> pa(1 << 16), pb(1 << 16);
    for (;;) {
        ea.read(pa.data(), static_cast<std::streamsize>(pa.size()));
        eb.read(pb.data(), static_cast<std::streamsize>(pb.size()));
        if (ea.gcount() != eb.gcount() || !std::equal(pa.begin(), pa.begin() + ea.gcount(), pb.begin())) return false;
        if (!ea || !eb) return !ea && !eb;
    }
}

// The copy holds exactly the sources' bytes, and nothing in it is a link or a special file: only
// then does it replace the installed program.
void kopie_pruefen(const std::vector<fs::path>& quellen, const fs::path& kopie) {
    auto abweichung = [&kopie](const fs::path& p) {
        return AppFehler("Die Zusammenstellung stimmt nicht mit dem Programm überein: " +
                         p.lexically_relative(kopie).string());
    };
    for (fs::recursive_directory_iterator it(kopie), ende; it != ende; ++it) {
        const fs::file_status st = it->symlink_status();
        if (!fs::is_regular_file(st) && !fs::is_directory(st)) throw abweichung(it->path());
    }
    for (const fs::path& quelle : quellen) {
        const fs::path ziel = kopie / quelle.filename();
        if (fs::is_regular_file(quelle)) {
            if (!gleicher_inhalt(quelle, ziel)) throw abweichung(ziel);
            continue;
        }
        for (fs::recursive_directory_iterator it(quelle), ende; it != ende; ++it)
            if (it->is_regular_file() && !gleicher_inhalt(it->path(), ziel / it->path().lexically_relative(quelle)))
                throw abweichung(ziel / it->path().lexically_relative(quelle));
    }
}

// Assembles the program folder as "Orvane" in `werk`, a fresh folder of this process's own, and
// answers its path once the copy is checked.
fs::path zusammenstellen(const fs::path& werk) {
    const fs::path fertig = werk / "Orvane";
    fs::create_directory(fertig);
    const std::vector<fs::path> quellen = bestandteile();
    std::vector<std::string> argv = {BAUWERKZEUG, "-R", "--"};
    for (const fs::path& q : quellen) argv.push_back(q.string());
    argv.push_back(fertig.string() + "/");
    const ProzessErgebnis r = prozess_lesen(argv);
    if (r.status != 0)
        throw AppFehler(std::string(BAUWERKZEUG) + " ist gescheitert:\n" + letzte_zeichen(r.text, 2000));
    // The mark tells the program that it runs as the installed app.
    schreiben(fertig / APP_MARKE, std::string(APP_ID) + "\n");
    kopie_pruefen(quellen, fertig);
    return fertig;
}

// Puts `fertig` in place of `ziel` in one step (both lie in the same folder): into an empty place
// without replacing anything that appeared meanwhile, over an earlier app by exchanging the two,
// so that the old one lies in the working folder afterwards and goes with it.
void einsetzen(const fs::path& fertig, const fs::path& ziel) {
    if (::renameat2(AT_FDCWD, fertig.c_str(), AT_FDCWD, ziel.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno == EEXIST && ::renameat2(AT_FDCWD, fertig.c_str(), AT_FDCWD, ziel.c_str(), RENAME_EXCHANGE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS) throw std::system_error(errno, std::generic_category(), ziel.string());
    // A file system that knows neither: the earlier app moves aside into the working folder first.
    std::error_code ec;
    fs::rename(ziel, fertig.parent_path() / "alt", ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("einsetzen", ziel, ec);
    fs::rename(fertig, ziel);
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
    // The work happens beside the target in a folder nobody else can enter, so that the finished
    // program is moved into place whole, by a rename, and the earlier one leaves the same way.
    fs::create_directories(wohin.parent_path());
    {
        const Arbeitsordner werk(wohin.parent_path(), "." + wohin.filename().string() + "-bau-");
        einsetzen(zusammenstellen(werk.pfad()), wohin);
    }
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
