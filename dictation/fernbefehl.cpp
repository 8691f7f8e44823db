#include "dictation/fernbefehl.hpp"

#include "frame/ausgabe.hpp"
#include "plattform/c_griff.hpp"
#include "plattform/hauptschleife.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace orvane {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::pair<Fernbefehl, std::string_view>, 5> WOERTER = {{
    {Fernbefehl::taste_unten, "taste-unten"},
    {Fernbefehl::taste_oben, "taste-oben"},
    {Fernbefehl::taste_umschalten, "taste-umschalten"},
    {Fernbefehl::abbrechen, "abbrechen"},
    {Fernbefehl::pause, "pause"},
}};

// Longer than every command word: a line that has not ended by then is not a command.
constexpr size_t ZEILE_MAX = 64;
// A client gets this long to send its line, and a sender this long for the answer.
constexpr int LESEZEIT_MS = 1000;
constexpr int ANTWORTZEIT_MS = 2000;

std::string anfuehren(const fs::path& p) { return "„" + p.string() + "\""; }

sockaddr_un adresse_zu(const fs::path& pfad) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string s = pfad.string();
    if (s.size() >= sizeof(a.sun_path)) throw FernFehler("Der Pfad " + anfuehren(pfad) + " ist zu lang für einen Socket.");
    std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
    return a;
}

Fd steckdose() {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw FernFehler(std::string("Kein Socket zu bekommen: ") + std::strerror(errno));
    return fd;
}

// Connects to `pfad`; answers the errno of a failed connect (0 on success, `fd` then connected).
int verbinden(const Fd& fd, const fs::path& pfad) {
    const sockaddr_un a = adresse_zu(pfad);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0) return 0;
    return errno;
}

// Reads up to a line end, at most `grenze` bytes, waiting at most `ms` overall. Answers the line
// without its end, or nothing when it did not end in time or within the limit.
std::optional<std::string> zeile_empfangen(int fd, size_t grenze, int ms) {
    std::string puffer;
    const auto ende = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (puffer.size() < grenze) {
        const auto rest =
            std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now()).count();
        if (rest <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(rest));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char c[ZEILE_MAX];
        const ssize_t n = ::recv(fd, c, std::min(sizeof(c), grenze - puffer.size()), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        puffer.append(c, static_cast<size_t>(n));
        const size_t nl = puffer.find('\n');
        if (nl != std::string::npos) return puffer.substr(0, nl);
    }
    return std::nullopt;
}

void senden_alles(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// An existing file at the socket's place: a socket nobody answers on is left over and goes; a live
// one belongs to another instance; anything else is not ours to remove.
void altlast_raeumen(const fs::path& pfad) {
    struct stat st{};
    if (::lstat(pfad.c_str(), &st) != 0) return;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        throw FernFehler(anfuehren(pfad) + " ist belegt und kein eigener Socket.");
    const Fd probe = steckdose();
    if (verbinden(probe, pfad) == 0) throw FernFehler("Ein anderes Sprechwerk hört schon auf " + anfuehren(pfad) + ".");
    ::unlink(pfad.c_str());
}

void fern_ausfuehren(Fernbefehl befehl) {
    const std::string option = "--" + std::string(fernbefehl_wort(befehl));
    try {
        fernbefehl_senden(befehl, fern_pfad());
    } catch (const FernFehler& f) {
        beenden_mit(option + ": " + f.what());
    }
}

}  // namespace

std::string_view fernbefehl_wort(Fernbefehl befehl) {
    for (const auto& [b, wort] : WOERTER)
        if (b == befehl) return wort;
    return {};
}

std::optional<Fernbefehl> fernbefehl_lesen(std::string_view zeile) {
    for (const auto& [b, wort] : WOERTER)
        if (zeile == wort) return b;
    return std::nullopt;
}

fs::path fern_pfad() {
    const char* wert = std::getenv("XDG_RUNTIME_DIR");
    if (!wert || !*wert) throw FernFehler("XDG_RUNTIME_DIR ist nicht gesetzt, es gibt keinen Ort für den Socket.");
    const fs::path ordner(wert);
    struct stat st{};
    // Only a private folder keeps other users from the socket or from putting one of theirs there.
    if (!ordner.is_absolute() || ::stat(ordner.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        throw FernFehler("Der Laufzeitordner " + anfuehren(ordner) +
                         " ist kein eigener Ordner nur für dich (Rechte 0700), dort liegt kein Socket.");
    return ordner / "orvane.sock";
}

void fernschritt(Hoerzustand& zustand, Fernbefehl befehl) {
    switch (befehl) {
    case Fernbefehl::taste_unten:
        rueckruf(zustand, Ereignisart::flaggen, {-1, zustand.maske});
        return;
    case Fernbefehl::taste_oben:
        rueckruf(zustand, Ereignisart::flaggen, {-1, 0});
        return;
    case Fernbefehl::taste_umschalten: {
        // A press and release in toggle mode; paused, the trigger does nothing, as a key does.
        if (zustand.steuerung.ist_pausiert()) return;
        const Schritt schritt = tastenschritt(true, true, false, zustand.steuerung.laeuft());
        zustand.gehalten = false;
        handeln(zustand, schritt.aktion);
        return;
    }
    case Fernbefehl::abbrechen:
        rueckruf(zustand, Ereignisart::taste_unten, {ESC, 0});
        return;
    case Fernbefehl::pause:
        rueckruf(zustand, Ereignisart::taste_unten, {LEER, 0});
        return;
    }
}

// ---- receiving end ------------------------------------------------------------------------------

struct Fernempfang::Innen {
    fs::path pfad;
    Annahme annahme;
    uid_t erlaubt;
    Fd lauschen;
    Fd halt_lesen, halt_schreiben;

    void bedienen() {
        Fd gast(::accept4(lauschen.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!gast) return;
        ucred wer{};
        socklen_t laenge = sizeof(wer);
        if (::getsockopt(gast.get(), SOL_SOCKET, SO_PEERCRED, &wer, &laenge) != 0 || wer.uid != erlaubt) {
            zeile(format("Fernbefehl abgewiesen: er kam von einem anderen Benutzer (uid %u).",
                         static_cast<unsigned>(wer.uid)));
            return;
        }
        const auto zeile_gelesen = zeile_empfangen(gast.get(), ZEILE_MAX, LESEZEIT_MS);
        const auto befehl = zeile_gelesen ? fernbefehl_lesen(*zeile_gelesen) : std::nullopt;
        if (!befehl) {
            zeile("Fernbefehl abgewiesen: unbekannter Befehl.");
            senden_alles(gast.get(), "unbekannt\n");
            return;
        }
        annahme(*befehl);
        senden_alles(gast.get(), "ok\n");
    }

    void laufen() {
        while (true) {
            std::array<pollfd, 2> p{{{lauschen.get(), POLLIN, 0}, {halt_lesen.get(), POLLIN, 0}}};
            if (::poll(p.data(), p.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents != 0) return;
            if (p[0].revents & POLLIN) bedienen();
        }
    }
};

Fernempfang::Fernempfang(fs::path pfad, Annahme annahme, uid_t erlaubt)
    : innen_(std::make_unique<Innen>(Innen{std::move(pfad), std::move(annahme), erlaubt, {}, {}, {}})) {
    Innen& i = *innen_;
    altlast_raeumen(i.pfad);
    const sockaddr_un a = adresse_zu(i.pfad);
    i.lauschen = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!i.lauschen) throw FernFehler(std::string("Kein Socket zu bekommen: ") + std::strerror(errno));
    if (::bind(i.lauschen.get(), reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0)
        throw FernFehler("Kein Socket auf " + anfuehren(i.pfad) + ": " + std::strerror(errno));
    // The folder is private already; the mode keeps the socket private wherever it lies, and the
    // peer check on every connection holds even in the moment before the mode is set.
    if (::chmod(i.pfad.c_str(), 0600) != 0 || ::listen(i.lauschen.get(), 8) != 0) {
        const int fehler = errno;
        ::unlink(i.pfad.c_str());
        throw FernFehler("Kein Socket auf " + anfuehren(i.pfad) + ": " + std::strerror(fehler));
    }
    int enden[2];
    if (::pipe2(enden, O_CLOEXEC) != 0) {
        ::unlink(i.pfad.c_str());
        throw FernFehler(std::string("Keine Pipe zu bekommen: ") + std::strerror(errno));
    }
    i.halt_lesen = Fd(enden[0]);
    i.halt_schreiben = Fd(enden[1]);
    faden_ = std::thread([&i] { i.laufen(); });
}

Fernempfang::~Fernempfang() {
    const char c = 'x';
    [[maybe_unused]] const ssize_t n = ::write(innen_->halt_schreiben.get(), &c, 1);
    if (faden_.joinable()) faden_.join();
    ::unlink(innen_->pfad.c_str());
}

// ---- sending end --------------------------------------------------------------------------------

void fernbefehl_senden(Fernbefehl befehl, const fs::path& pfad) {
    const Fd fd = steckdose();
    const int fehler = verbinden(fd, pfad);
    if (fehler == ENOENT || fehler == ECONNREFUSED)
        throw FernFehler("Sprechwerk läuft nicht (niemand hört auf " + anfuehren(pfad) + "), der Befehl ging nicht raus.");
    if (fehler != 0) throw FernFehler("Keine Verbindung zu " + anfuehren(pfad) + ": " + std::strerror(fehler));
    senden_alles(fd.get(), std::string(fernbefehl_wort(befehl)) + "\n");
    const auto antwort = zeile_empfangen(fd.get(), ZEILE_MAX, ANTWORTZEIT_MS);
    if (!antwort || *antwort != "ok") throw FernFehler("Sprechwerk hat den Befehl nicht angenommen.");
}

std::unique_ptr<Fernempfang> fernempfang_starten(Diktatsteuerung& steuerung, std::uint64_t maske) {
    auto zustand = std::make_shared<Hoerzustand>(maske, steuerung);
    try {
        const fs::path pfad = fern_pfad();
        auto empfang = std::make_unique<Fernempfang>(
            pfad, [zustand](Fernbefehl b) { im_hauptfaden([zustand, b] { fernschritt(*zustand, b); }); },
            ::geteuid());
        zeile("Fernbefehle (sprechwerk --taste-unten, --taste-oben, --taste-umschalten, --abbrechen, --pause) über " +
              anfuehren(pfad) + ".");
        return empfang;
    } catch (const FernFehler& f) {
        zeile(std::string("Fernbefehle nicht verfügbar: ") + f.what());
        return nullptr;
    }
}

void fern_taste_unten() { fern_ausfuehren(Fernbefehl::taste_unten); }
void fern_taste_oben() { fern_ausfuehren(Fernbefehl::taste_oben); }
void fern_taste_umschalten() { fern_ausfuehren(Fernbefehl::taste_umschalten); }
void fern_abbrechen() { fern_ausfuehren(Fernbefehl::abbrechen); }
void fern_pause() { fern_ausfuehren(Fernbefehl::pause); }

}  // namespace orvane
