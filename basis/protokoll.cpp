#include "basis/protokoll.hpp"

#include "basis/ausgabe.hpp"
#include "basis/datei.hpp"
#include "basis/daten.hpp"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {
namespace fs = std::filesystem;

fs::path protokoll_pfad() { return heimat() / ".local" / "state" / "Orvane" / "Orvane.log"; }

std::optional<std::pair<int, int>> protokoll_umleiten() {
    const fs::path pfad = protokoll_pfad();
    try {
        privater_ordner(pfad.parent_path());
    } catch (const std::exception&) {
        // the open below says whether the log can be had
    }
    Fd fd;
    try {
        fd = datei_oeffnen(pfad, O_WRONLY | O_APPEND | O_CREAT);
        static_cast<void>(::fchmod(fd.get(), 0600) == 0);  // an earlier version's log was open to others
    } catch (const std::exception&) {
        return std::nullopt;
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > PROTOKOLL_GRENZE)
        static_cast<void>(::ftruncate(fd.get(), 0) == 0);  // a log that cannot be emptied grows on
    CGriff<std::FILE, std::fclose> datei(::fdopen(fd.get(), "a"));
    if (!datei) return std::nullopt;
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
    const std::pair<int, int> bisher{::fcntl(1, F_DUPFD_CLOEXEC, 3), ::fcntl(2, F_DUPFD_CLOEXEC, 3)};
    ::dup2(fileno(datei.get()), 1);
    ::dup2(fileno(datei.get()), 2);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    return bisher;
}

bool als_app() {
    std::error_code ec;
    return fs::exists(programmordner() / APP_MARKE, ec);
}

}  // namespace orvane
