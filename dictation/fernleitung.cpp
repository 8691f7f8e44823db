// The sending end of the remote commands and what both ends share. Kept free of the dictation's
// logic: this file is also built into the small program executable, which sends a command without
// loading the program module.
#include "dictation/fernleitung.hpp"

#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "dictation/fernbefehl.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace orvane {
namespace fs = std::filesystem;

namespace {

// In the order of the command table: of several commands given, the first row wins.
constexpr std::array<std::pair<Fernbefehl, std::string_view>, 6> WOERTER = {{
    {Fernbefehl::taste_unten, "taste-unten"},
    {Fernbefehl::taste_oben, "taste-oben"},
    {Fernbefehl::taste_umschalten, "taste-umschalten"},
    {Fernbefehl::abbrechen, "abbrechen"},
    {Fernbefehl::pause, "pause"},
    {Fernbefehl::letzten_einfuegen, "letzten-einfuegen"},
}};

// A sender waits this long for the answer.
constexpr int ANTWORTZEIT_MS = 2000;

// The moment this process started, as near as the program can take it: before main.
const std::int64_t PROZESS_START =
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();

}  // namespace

namespace fernleitung {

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

int verbinden(const Fd& fd, const fs::path& pfad) {
    const sockaddr_un a = adresse_zu(pfad);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0) return 0;
    return errno;
}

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

}  // namespace fernleitung

using namespace fernleitung;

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

std::optional<Fernzeile> fernzeile_lesen(std::string_view zeile) {
    const size_t leer = zeile.find(' ');
    const auto befehl = fernbefehl_lesen(zeile.substr(0, leer));
    if (!befehl) return std::nullopt;
    if (leer == std::string_view::npos) return Fernzeile{*befehl, std::nullopt};
    const std::string_view zahl = zeile.substr(leer + 1);
    std::int64_t zeit = 0;
    const auto [ende, ec] = std::from_chars(zahl.data(), zahl.data() + zahl.size(), zeit);
    if (zahl.empty() || zahl.front() == '-' || ec != std::errc() || ende != zahl.data() + zahl.size())
        return std::nullopt;
    return Fernzeile{*befehl, zeit};
}

std::string fernzeile_schreiben(const Fernzeile& z) {
    std::string zeile(fernbefehl_wort(z.befehl));
    if (z.zeit) zeile += " " + std::to_string(*z.zeit);
    return zeile;
}

bool Fernfolge::annehmen(const Fernzeile& z) {
    const bool unten = z.befehl == Fernbefehl::taste_unten;
    if ((!unten && z.befehl != Fernbefehl::taste_oben) || !z.zeit) return true;
    std::optional<std::int64_t>& eigen = unten ? unten_ : oben_;
    const std::optional<std::int64_t>& gegen = unten ? oben_ : unten_;
    eigen = std::max(eigen.value_or(*z.zeit), *z.zeit);
    return !gegen || *z.zeit >= *gegen;
}

std::optional<Fernbefehl> nur_fernbefehle(const std::vector<std::string>& argumente) {
    auto ist_befehl = [](const std::string& a) { return a.starts_with("--") && fernbefehl_lesen(a.substr(2)); };
    if (argumente.empty() || !std::all_of(argumente.begin(), argumente.end(), ist_befehl)) return std::nullopt;
    for (const auto& [b, wort] : WOERTER)
        if (std::find(argumente.begin(), argumente.end(), "--" + std::string(wort)) != argumente.end()) return b;
    return std::nullopt;
}

fs::path fern_pfad() {
    try {
        return privater_laufzeitordner() / "orvane.sock";
    } catch (const std::runtime_error& f) {
        throw FernFehler(f.what());
    }
}

void fernbefehl_senden(Fernbefehl befehl, const fs::path& pfad) {
    const Fd fd = steckdose();
    const int fehler = verbinden(fd, pfad);
    if (fehler == ENOENT || fehler == ECONNREFUSED)
        throw FernFehler("Sprechwerk läuft nicht (niemand hört auf " + anfuehren(pfad) + "), der Befehl ging nicht raus.");
    if (fehler != 0) throw FernFehler("Keine Verbindung zu " + anfuehren(pfad) + ": " + std::strerror(fehler));
    senden_alles(fd.get(), fernzeile_schreiben({befehl, PROZESS_START}) + "\n");
    const auto antwort = zeile_empfangen(fd.get(), ANTWORT_MAX, ANTWORTZEIT_MS);
    if (antwort && antwort->starts_with(NEIN)) throw FernFehler(antwort->substr(NEIN.size()));
    if (!antwort || *antwort != "ok") throw FernFehler("Sprechwerk hat den Befehl nicht angenommen.");
}

void fern_ausfuehren(Fernbefehl befehl) {
    const std::string option = "--" + std::string(fernbefehl_wort(befehl));
    try {
        fernbefehl_senden(befehl, fern_pfad());
    } catch (const FernFehler& f) {
        beenden_mit(option + ": " + f.what());
    }
}

void fern_taste_unten() { fern_ausfuehren(Fernbefehl::taste_unten); }
void fern_taste_oben() { fern_ausfuehren(Fernbefehl::taste_oben); }
void fern_taste_umschalten() { fern_ausfuehren(Fernbefehl::taste_umschalten); }
void fern_abbrechen() { fern_ausfuehren(Fernbefehl::abbrechen); }
void fern_pause() { fern_ausfuehren(Fernbefehl::pause); }
void fern_letzten_einfuegen() { fern_ausfuehren(Fernbefehl::letzten_einfuegen); }

}  // namespace orvane
