// The running program's side of the settings window: the window's process, started on demand, and
// the channel to it (a socket pair; the process gets its end as descriptor FENSTER_KANAL). Lines
// going out: the address first, then "zeigen" for each further showing. Lines coming in:
// "gezeigt" once the window stands in front, "fehler TEXT" when it cannot be shown. The end of the
// channel is the end of the window.
#include "plattform/fenster.hpp"

#include "basis/c_griff.hpp"
#include "plattform/prozess.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace orvane {
namespace {

constexpr std::size_t ZEILE_GRENZE = 4096;

class Fensterprozess final : public Einstellungsfenster {
public:
    Fensterprozess(std::string adresse, std::string programm)
        : adresse_(std::move(adresse)), programm_(std::move(programm)) {}

    // The channel closed, the window's process sees its end and closes the window.
    ~Fensterprozess() override {
        if (quelle_) g_source_remove(quelle_);
    }

    void zeigen(Gezeigt gezeigt) override {
        try {
            if (!kanal_ || !senden("zeigen\n")) starten();
        } catch (const std::exception& e) {
            gezeigt(std::string(e.what()));
            return;
        }
        wartend_.push_back(std::move(gezeigt));
    }

    bool offen() const override { return static_cast<bool>(kanal_); }

private:
    // Showings still waiting on an earlier process that just ended are served by the new one.
    void starten() {
        if (quelle_) g_source_remove(quelle_);
        quelle_ = 0;
        kanal_.schliessen();
        int enden[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, enden) != 0)
            throw std::system_error(errno, std::generic_category(), "Kanal zum Fenster");
        Fd hier(enden[0]);
        const Fd dort(enden[1]);
        try {
            prozess_starten_mit({programm_, FENSTER_OPTION}, dort.get(), FENSTER_KANAL);
        } catch (const std::system_error& e) {
            throw std::runtime_error("Programm „" + programm_ + "\" für das Fenster nicht startbar (" + e.what() + ")");
        }
        kanal_ = std::move(hier);
        fehler_.clear();
        stand_ = false;
        gelesen_.clear();
        if (!senden(adresse_ + "\n")) throw std::runtime_error("Das Fenster endete sofort.");
        quelle_ = g_unix_fd_add(kanal_.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &lesen_cb, this);
    }

    bool senden(std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::send(kanal_.get(), text.data(), text.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    static gboolean lesen_cb(gint, GIOCondition, gpointer daten) {
        return static_cast<Fensterprozess*>(daten)->lesen() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    // False once the channel has ended (its source then goes).
    bool lesen() {
        char puffer[512];
        const ssize_t n = ::recv(kanal_.get(), puffer, sizeof puffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n <= 0 || gelesen_.size() + static_cast<std::size_t>(n) > ZEILE_GRENZE) {
            quelle_ = 0;
            ende();
            return false;
        }
        gelesen_.append(puffer, static_cast<std::size_t>(n));
        for (auto zeilenende = gelesen_.find('\n'); zeilenende != std::string::npos; zeilenende = gelesen_.find('\n')) {
            const std::string zeile = gelesen_.substr(0, zeilenende);
            gelesen_.erase(0, zeilenende + 1);
            antwort(zeile);
        }
        return true;
    }

    void antwort(const std::string& zeile) {
        // Every showing asked for so far is served by the window in front.
        if (zeile == "gezeigt") {
            stand_ = true;
            melden(wartend_.size(), std::nullopt);
        } else if (zeile.starts_with("fehler ")) {
            fehler_ = zeile.substr(7);
            melden(wartend_.size(), fehler_);
        }
    }

    // The first `anzahl` waiting showings learn their outcome. A callback may show the window again.
    void melden(std::size_t anzahl, const std::optional<std::string>& fehler) {
        std::deque<Gezeigt> fertig;
        for (; anzahl > 0 && !wartend_.empty(); --anzahl) {
            fertig.push_back(std::move(wartend_.front()));
            wartend_.pop_front();
        }
        for (auto& g : fertig) g(fehler);
    }

    // A window closed by the user just as it was asked for again comes back in a new process; one
    // that ended before it ever stood there has failed.
    void ende() {
        kanal_.schliessen();
        if (!wartend_.empty() && stand_) {
            try {
                starten();
                return;
            } catch (const std::exception& e) {
                fehler_ = e.what();
            }
        }
        melden(wartend_.size(), fehler_.empty() ? "Das Fenster endete, bevor es erschien." : fehler_);
    }

    std::string adresse_, programm_;
    Fd kanal_;
    guint quelle_ = 0;
    bool stand_ = false;  // the current process's window has stood in front once
    std::string gelesen_, fehler_;
    std::deque<Gezeigt> wartend_;
};

}  // namespace

std::unique_ptr<Einstellungsfenster> einstellungsfenster(const std::string& adresse, const std::string& programm) {
    return std::make_unique<Fensterprozess>(adresse, programm);
}

}  // namespace orvane
