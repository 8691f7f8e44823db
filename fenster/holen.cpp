#include "fenster/holen.hpp"

#include "basis/c_griff.hpp"
#include "basis/daten.hpp"
#include "basis/json_text.hpp"
#include "basis/konfig.hpp"
#include "plattform/sockel.hpp"
#include "system/seite.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

namespace orvane {
namespace {

using Uhr = std::chrono::steady_clock;

// The health answer comes at once from a running instance; its window may take a while: the
// instance waits up to 15 s for its window's process, this side a little longer.
constexpr auto GESUND_ZEIT = std::chrono::seconds(2);
constexpr auto HOLEN_ZEIT = std::chrono::seconds(20);
// The instance's answers here are small JSON.
constexpr std::size_t ANTWORT_HOECHSTENS = 64 * 1024;

int restzeit_ms(Uhr::time_point frist) {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(frist - Uhr::now()).count();
    return rest > 0 ? static_cast<int>(rest) : 0;
}

// What one step found at the marker's port.
enum class Befund { eigen, niemand, fremd, stumm };

struct Austausch {
    Befund befund = Befund::stumm;
    std::optional<uid_t> eigner;  // the listening server's owner, where the system told it
    int status = 0;
    std::string koerper;
};

// A connection to 127.0.0.1:`port` made before `frist`; empty when nothing listens there or the
// connection did not come about in time (`abgewiesen` tells which).
Fd verbinden(std::uint16_t port, Uhr::time_point frist, bool& abgewiesen) {
    abgewiesen = false;
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) return s;
    sockaddr_in ort{};
    ort.sin_family = AF_INET;
    ort.sin_port = htons(port);
    ort.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&ort), sizeof ort) == 0) return s;
    if (errno != EINPROGRESS) {
        abgewiesen = errno == ECONNREFUSED;
        return Fd();
    }
    pollfd p{s.get(), POLLOUT, 0};
    if (::poll(&p, 1, restzeit_ms(frist)) <= 0) return Fd();
    int fehler = 0;
    socklen_t n = sizeof fehler;
    ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &fehler, &n);
    if (fehler != 0) {
        abgewiesen = fehler == ECONNREFUSED;
        return Fd();
    }
    return s;
}

bool alles_senden(const Fd& s, const std::string& bytes, Uhr::time_point frist) {
    std::size_t weg = 0;
    while (weg < bytes.size()) {
        pollfd p{s.get(), POLLOUT, 0};
        if (::poll(&p, 1, restzeit_ms(frist)) <= 0) return false;
        const ssize_t n = ::send(s.get(), bytes.data() + weg, bytes.size() - weg, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        weg += static_cast<std::size_t>(n);
    }
    return true;
}

// Whether `alles` holds a whole answer: its head and as many body bytes as it announces.
bool ganz(const std::string& alles) {
    const auto trenner = alles.find("\r\n\r\n");
    if (trenner == std::string::npos) return false;
    std::string kopf = alles.substr(0, trenner + 2);
    for (char& c : kopf) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto feld = kopf.find("\r\ncontent-length:");
    if (feld == std::string::npos) return false;  // the end of the connection ends the body
    try {
        return alles.size() - trenner - 4 >= std::stoul(kopf.substr(feld + 17));
    } catch (const std::exception&) {
        return false;
    }
}

// The whole answer: up to its announced length or the server's close; nothing when it did not
// come before `frist`, or was too large.
std::optional<std::string> antwort_lesen(const Fd& s, Uhr::time_point frist) {
    std::string alles;
    char puffer[4096];
    while (!ganz(alles)) {
        pollfd p{s.get(), POLLIN, 0};
        if (::poll(&p, 1, restzeit_ms(frist)) <= 0) return std::nullopt;
        const ssize_t n = ::recv(s.get(), puffer, sizeof puffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        alles.append(puffer, static_cast<std::size_t>(n));
        if (alles.size() > ANTWORT_HOECHSTENS) return std::nullopt;
    }
    return alles;
}

// One request to the marker's port, sent only once the server there is known to be a process of
// this user.
Austausch anfragen(std::uint16_t port, const std::string& anfrage, Uhr::time_point frist) {
    Austausch a;
    bool abgewiesen = false;
    const Fd s = verbinden(port, frist, abgewiesen);
    if (!s) {
        a.befund = abgewiesen ? Befund::niemand : Befund::stumm;
        return a;
    }
    a.eigner = gegenseite_eigner(s.get());
    if (!a.eigner || *a.eigner != ::geteuid()) {
        a.befund = Befund::fremd;
        return a;
    }
    const auto antwort = alles_senden(s, anfrage, frist) ? antwort_lesen(s, frist) : std::nullopt;
    const auto trenner = antwort ? antwort->find("\r\n\r\n") : std::string::npos;
    if (!antwort || !antwort->starts_with("HTTP/") || trenner == std::string::npos || antwort->find(' ') > trenner) {
        a.befund = Befund::stumm;
        return a;
    }
    a.befund = Befund::eigen;
    try {
        a.status = std::stoi(antwort->substr(antwort->find(' ') + 1, 3));
    } catch (const std::exception&) {
        a.status = 0;
    }
    a.koerper = antwort->substr(trenner + 4);
    return a;
}

std::string anfrage_text(const std::string& methode, const std::string& ziel, std::uint16_t port) {
    std::string text = methode + " " + ziel + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nConnection: close\r\n";
    if (methode == "POST") text += "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    else text += "\r\n";
    return text;
}

bool eigene_gesundheit(const Austausch& a) {
    if (a.status != 200) return false;
    try {
        const Wert w = json_lesen(a.koerper);
        auto text = [&](const char* name) {
            const auto it = w.find(name);
            return it != w.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        return w.is_object() && text("programm") == "sprechwerk" && text("daten") == daten_kennung();
    } catch (const std::exception&) {
        return false;
    }
}

std::string benutzername(uid_t uid) {
    std::vector<char> puffer(16384);
    passwd eintrag{};
    passwd* gefunden = nullptr;
    if (::getpwuid_r(uid, &eintrag, puffer.data(), puffer.size(), &gefunden) == 0 && gefunden)
        return std::string("„") + gefunden->pw_name + "\"";
    return std::to_string(uid);
}

// The marker goes when it still names this address: a later instance may have written its own.
void marke_verwerfen(const std::string& adresse) {
    if (marke_lesen() != adresse) return;
    std::error_code egal;
    std::filesystem::remove(MARKE(), egal);
}

Geholt nicht_erreicht(std::string grund) { return {false, false, std::move(grund)}; }

// Why the own server on `port` did not answer: a crowd of other users' connections, or itself.
std::string stumm_grund(std::uint16_t port) {
    const std::size_t fremde = fremde_verbindungen(port, ::geteuid());
    const std::string vorn = "Orvane antwortet nicht unter der hinterlegten Adresse (Port " + std::to_string(port) + "): ";
    if (fremde > 0)
        return vorn + std::to_string(fremde) + " Verbindungen anderer Benutzer belegen den Steuerserver. Der "
                                               "Schlüssel wurde nicht gesendet; später noch einmal versuchen.";
    return vorn + "Der Steuerserver ist belegt oder hängt. Der Schlüssel wurde nicht gesendet; später noch einmal "
                  "versuchen oder Orvane neu starten.";
}

// Nothing when the server on `port` is this data folder's instance; else what it is, with the
// marker already removed where it names no instance.
std::optional<Geholt> instanz_pruefen(const std::string& adresse, std::uint16_t port) {
    const Austausch a = anfragen(port, anfrage_text("GET", "/gesund", port), Uhr::now() + GESUND_ZEIT);
    const std::string ort = "Unter der hinterlegten Adresse (Port " + std::to_string(port) + ") ";
    const std::string folge = "; der Schlüssel wurde nicht gesendet und die Markendatei entfernt.";
    switch (a.befund) {
        case Befund::niemand:
            marke_verwerfen(adresse);
            return nicht_erreicht(ort + "läuft kein Orvane mehr (die Markendatei stammt von einem früheren Start und "
                                        "wurde entfernt). Orvane neu starten.");
        case Befund::fremd:
            marke_verwerfen(adresse);
            return nicht_erreicht(ort + (a.eigner ? "lauscht ein Programm des Benutzers " + benutzername(*a.eigner)
                                                  : std::string("lauscht ein Programm, dessen Besitzer sich nicht "
                                                                "feststellen lässt")) +
                                  ", nicht dieses Orvane" + folge);
        case Befund::stumm:
            return nicht_erreicht(stumm_grund(port));
        case Befund::eigen:
            break;
    }
    if (eigene_gesundheit(a)) return std::nullopt;
    marke_verwerfen(adresse);
    return nicht_erreicht(ort + "antwortet nicht das Orvane dieses Datenordners" + folge);
}

// Nothing when the window stands in front; else why not. The request goes on a connection of its
// own, checked as the first: the server may have gone meanwhile and another taken its port.
std::optional<std::string> fenster_bitten(std::uint16_t port, const std::string& abfrage, bool& fremd) {
    const Austausch a = anfragen(port, anfrage_text("POST", "/api/fenster" + abfrage, port), Uhr::now() + HOLEN_ZEIT);
    fremd = a.befund == Befund::fremd || a.befund == Befund::niemand;
    if (fremd) return "Orvane lauscht nicht mehr unter der hinterlegten Adresse; der Schlüssel wurde nicht gesendet.";
    if (a.befund != Befund::eigen) return "Orvane antwortet nicht unter der hinterlegten Adresse.";
    // An earlier version has no such route: its page still opens in the browser.
    if (a.status == 404) return "Das laufende Orvane kennt das Holen des Fensters noch nicht.";
    if (a.status != 200) return "Das laufende Orvane antwortete mit Status " + std::to_string(a.status) + ".";
    try {
        const Wert w = json_lesen(a.koerper);
        if (w.is_object() && w.value("fenster", false) == true) return std::nullopt;
        const auto grund = w.is_object() ? w.find("grund") : w.end();
        return grund != w.end() && grund->is_string() ? grund->get<std::string>() : "Das laufende Orvane nannte keinen Grund.";
    } catch (const std::exception&) {
        return "Das laufende Orvane nannte keinen Grund.";
    }
}

// The port of a marker's address "http://127.0.0.1:PORT/?t=…", and its query.
std::optional<std::pair<std::uint16_t, std::string>> zerlegen(const std::string& adresse) {
    const std::string vorn = "http://127.0.0.1:";
    const auto frage = adresse.find("/?");
    if (!adresse.starts_with(vorn) || frage == std::string::npos) return std::nullopt;
    try {
        std::size_t ende = 0;
        const std::string ziffern = adresse.substr(vorn.size(), frage - vorn.size());
        const unsigned long port = std::stoul(ziffern, &ende);
        if (ende != ziffern.size() || port == 0 || port > 65535) return std::nullopt;
        return std::pair{static_cast<std::uint16_t>(port), adresse.substr(frage + 1)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

Geholt einstellungen_holen(const std::string& adresse) {
    const auto teile = zerlegen(adresse);
    if (!teile) return nicht_erreicht("Die hinterlegte Adresse ist unvollständig.");
    const auto [port, abfrage] = *teile;
    if (auto nicht = instanz_pruefen(adresse, port)) return *nicht;
    bool fremd = false;
    if (const auto grund = fenster_bitten(port, abfrage, fremd)) {
        if (fremd) return nicht_erreicht(*grund);
        seite_oeffnen(adresse);
        return {false, true, *grund};
    }
    return {true, true, ""};
}

std::string geholt_zeile(const Geholt& g) {
    if (!g.erreicht) return g.grund;
    if (g.fenster) return "Fenster geholt.";
    std::string grund = g.grund;
    while (!grund.empty() && grund.back() == '.') grund.pop_back();
    return "Einstellungen im Browser geöffnet (kein Fenster: " + grund + ").";
}

}  // namespace orvane
