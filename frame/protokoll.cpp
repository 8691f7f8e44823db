#include "frame/protokoll.hpp"

#include "frame/ausgabe.hpp"
#include "frame/daten.hpp"
#include "frame/datei.hpp"
#include "plattform/hinweis.hpp"
#include "plattform/prozess.hpp"
#include "plattform/systemeinstellungen.hpp"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {
namespace fs = std::filesystem;

fs::path protokoll_pfad() { return heimat() / ".local" / "state" / "Orvane" / "Orvane.log"; }

void protokoll_umleiten() {
    const fs::path pfad = protokoll_pfad();
    std::error_code ec;
    fs::create_directories(pfad.parent_path(), ec);
    Fd fd;
    try {
        fd = datei_oeffnen(pfad, O_WRONLY | O_APPEND | O_CREAT);
    } catch (const std::exception&) {
        return;  // without a log the streams stay where they are
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > PROTOKOLL_GRENZE)
        static_cast<void>(::ftruncate(fd.get(), 0) == 0);  // a log that cannot be emptied grows on
    CGriff<std::FILE, std::fclose> datei(::fdopen(fd.get(), "a"));
    if (!datei) return;
    fd.loslassen();
    std::time_t jetzt = std::time(nullptr);
    std::tm lokal{};
    localtime_r(&jetzt, &lokal);
    char zeit[32];
    std::strftime(zeit, sizeof zeit, "%Y-%m-%d %H:%M:%S", &lokal);
    std::fprintf(datei.get(), "--- %s Start ---\n", zeit);
    std::fflush(datei.get());
    std::fflush(stdout);
    std::fflush(stderr);
    // Children keep the streams the process was started with.
    prozess_ausgaben_behalten(::fcntl(1, F_DUPFD_CLOEXEC, 3), ::fcntl(2, F_DUPFD_CLOEXEC, 3));
    ::dup2(fileno(datei.get()), 1);
    ::dup2(fileno(datei.get()), 2);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
}

bool als_app() {
    std::error_code ec;
    return fs::exists(programmordner() / APP_MARKE, ec);
}

void abbruch(const std::string& titel, const std::string& text, const std::optional<std::string>& einstellungen) {
    if (::isatty(1)) beenden_mit(titel + "\n" + text);
    const bool mit_link = einstellungen && !einstellungen->empty();
    try {
        std::vector<std::string> knoepfe = mit_link ? std::vector<std::string>{"Systemeinstellungen öffnen", "Abbrechen"}
                                                    : std::vector<std::string>{"OK"};
        int antwort = hinweis_zeigen(titel, text, knoepfe);
        if (antwort == 1000 && mit_link) einstellungen_oeffnen(*einstellungen);
    } catch (const std::exception& e) {
        zeile(format("Hinweis ließ sich nicht anzeigen (%s): %s — %s", e.what(), titel.c_str(), text.c_str()));
    }
    std::fflush(stdout);
    std::exit(1);
}

}  // namespace orvane
