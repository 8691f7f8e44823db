// The window's process: what the program does in its window mode. It takes the address from the
// channel the running program handed over, loads the window module, shows the window, and ends
// when the window is closed or the channel ends (the running program has gone).
#include "plattform/desktop.hpp"
#include "plattform/linux/fenster_modul.hpp"

#include "basis/c_griff.hpp"
#include "basis/daten.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/linux/gtk_start.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane {
namespace {

using Modul = CGriff<void, dlclose>;
constexpr std::size_t ZEILE_GRENZE = 4096;

class Kanal {
public:
    Kanal() {
        struct stat st{};
        if (::fstat(FENSTER_KANAL, &st) != 0 || !S_ISSOCK(st.st_mode))
            throw std::runtime_error(std::string(FENSTER_OPTION) +
                                     " zeigt das Einstellungsfenster für ein laufendes Orvane und wird nur von ihm "
                                     "gestartet. Von Hand: sprechwerk --oberflaeche");
        fd_ = Fd(FENSTER_KANAL);
        // The web engine's helper processes must not hold the channel open after the window has gone.
        ::fcntl(fd_.get(), F_SETFD, FD_CLOEXEC);
    }

    int fd() const { return fd_.get(); }

    // The next line without its end; nothing once the channel has ended. Blocks.
    std::optional<std::string> zeile() {
        for (;;) {
            if (const auto ende = puffer_.find('\n'); ende != std::string::npos) {
                std::string z = puffer_.substr(0, ende);
                puffer_.erase(0, ende + 1);
                return z;
            }
            char teil[512];
            const ssize_t n = ::recv(fd_.get(), teil, sizeof teil, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || puffer_.size() + static_cast<std::size_t>(n) > ZEILE_GRENZE) return std::nullopt;
            puffer_.append(teil, static_cast<std::size_t>(n));
        }
    }

    // Whether a whole line waits already, so that zeile() does not block.
    bool zeile_da() const { return puffer_.find('\n') != std::string::npos; }

    void senden(std::string text) {
        text += '\n';
        std::string_view rest = text;
        while (!rest.empty()) {
            const ssize_t n = ::send(fd_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // the running program has gone; the channel's end says so too
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // A failure the running program is told of; it says it in its own line.
    void scheitern(const std::string& grund) { senden("fehler " + grund); }

private:
    Fd fd_;
    std::string puffer_;
};

// Loaded once and kept: the window's code must outlive the window.
void* modul() {
    static const Modul m(::dlopen((modulordner() / FENSTER_MODUL).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    return m.get();
}

void ende(void*) { hauptschleife_beenden(); }

// The web engine keeps its data (cookies, storage, HSTS list, caches) below the user's data and
// cache folders in a folder named after the program. What it makes from now on is the user's alone
// (the process's umask); what earlier versions let it make open to others is closed here. Links
// are left alone, never followed.
void webdaten_verschaerfen(const std::filesystem::path& ordner) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(ordner, ec))) {
        fs::create_directories(ordner.parent_path(), ec);
        static_cast<void>(::mkdir(ordner.c_str(), 0700));
    }
    if (!fs::is_directory(fs::symlink_status(ordner, ec))) return;
    fs::permissions(ordner, fs::perms::owner_all, fs::perm_options::replace, ec);
    for (fs::recursive_directory_iterator it(ordner, ec), schluss; !ec && it != schluss; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (fs::is_directory(st)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::replace, ec);
        } else if (fs::is_regular_file(st)) {
            fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        }
        ec.clear();
    }
}

void webdaten_privat() {
    ::umask(077);
    const char* name = g_get_prgname();
    if (!name || !*name) return;
    webdaten_verschaerfen(std::filesystem::path(g_get_user_data_dir()) / name);
    webdaten_verschaerfen(std::filesystem::path(g_get_user_cache_dir()) / name);
}

struct Wache {
    Kanal& kanal;
    Webfenster& fenster;
    guint quelle = 0;
};

gboolean aus(Wache* w) {
    w->quelle = 0;
    hauptschleife_beenden();
    return G_SOURCE_REMOVE;
}

// Each "zeigen" brings the window to the front; the channel's end closes it.
gboolean auftrag_cb(gint, GIOCondition bedingung, gpointer daten) {
    auto* w = static_cast<Wache*>(daten);
    if (!(bedingung & G_IO_IN)) return aus(w);
    do {
        const auto z = w->kanal.zeile();
        if (!z) return aus(w);
        if (*z == "zeigen") {
            w->fenster.vorholen();
            w->kanal.senden("gezeigt");
        }
    } while (w->kanal.zeile_da());
    return G_SOURCE_CONTINUE;
}

}  // namespace

bool desktop::einstellungsfenster_laufen() {
    Kanal kanal;
    const auto adresse = kanal.zeile();
    if (!adresse || adresse->empty()) throw std::runtime_error("Keine Adresse für das Fenster erhalten.");
    if (!gtk_starten()) return kanal.scheitern("kein Bildschirm erreichbar"), false;
    webdaten_privat();
    void* m = modul();
    if (!m) return kanal.scheitern("Fenstermodul " + (modulordner() / FENSTER_MODUL).string() + " fehlt"), false;
    auto* bauen = reinterpret_cast<decltype(&orvane_webfenster_bauen)>(::dlsym(m, "orvane_webfenster_bauen"));
    if (!bauen) return kanal.scheitern("Fenstermodul ohne Einstieg"), false;
    std::unique_ptr<Webfenster> fenster(bauen(adresse->c_str(), &ende, nullptr));
    if (!fenster) return kanal.scheitern("Fenster ließ sich nicht bauen"), false;
    fenster->vorholen();
    kanal.senden("gezeigt");
    Wache wache{kanal, *fenster};
    wache.quelle = g_unix_fd_add(kanal.fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &auftrag_cb, &wache);
    hauptschleife_laufen();
    if (wache.quelle) g_source_remove(wache.quelle);
    return true;
}

}  // namespace orvane
