#pragma once
// The transport under every dictation request: one parked, pre-warmed connection per process,
// and a POST that is repeated only where the service cannot have received it: never once its last
// byte was written.
#include "basis/json_text.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// A parked connection older than this counts as dead.
constexpr double LIEGEZEIT = 60.0;
// Answer statuses that are tried once more.
constexpr int NOCHMAL[] = {429, 500, 502, 503, 504};
bool nochmal(int status);

// Request headers: name and value in the order they go out. Values are bytes, written unchanged.
using Kopf = std::vector<std::pair<std::string, std::string>>;

// A failure of the network layer or of the HTTP exchange itself (refused, reset, TLS, cut short).
struct NetzFehler : std::runtime_error {
    using std::runtime_error::runtime_error;
    // The whole request had been written before it failed: the service may have received it (and
    // billed it), so it was not sent again. what() then says so.
    bool gesendet = false;
};
// The timeouts among the network failures.
struct ZEITLIMIT : NetzFehler {
    using NetzFehler::NetzFehler;
};
// A step cut short because the program ends (leitungen_abbrechen).
struct Abgebrochen : NetzFehler {
    using NetzFehler::NetzFehler;
};

// The end of the program: every network step under way ends at once with Abgebrochen, every later
// one fails so before it starts, and a pause between two attempts is cut short. Waits (at most
// a second) for a connection being opened ahead of time, and closes the one parked. Any thread.
void leitungen_abbrechen();
bool leitungen_abgebrochen();
// For tests: the network usable again after leitungen_abbrechen.
void _leitungen_zulassen();
// Waits `dauer`, or less when the program ends meanwhile: then throws Abgebrochen.
void _pausieren(std::chrono::duration<double> dauer);
// Internal to the network layer: stops the contexts of every open connection.
void _netz_anhalten();
void _netz_bereit();

// An answer whose body exceeds ANTWORT_GRENZE: the request was sent, so it is not repeated.
struct AntwortZuGross : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A service answer is small JSON; anything beyond this is refused while it arrives.
constexpr std::size_t ANTWORT_GRENZE = std::size_t{4} << 20;
// Header block of an answer, interim answers each alike.
constexpr std::size_t KOPF_GRENZE = std::size_t{64} << 10;

// An answer of 400 or more; what() is its line (fehlerzeile).
struct HttpFehler : std::runtime_error {
    HttpFehler(int status, std::string grund, std::string nachricht, std::string url, Kopf kopf,
               bool kontingent = false);
    int status;
    std::string grund;      // the status line's reason phrase
    std::string nachricht;  // at most 200 characters of the body, as UTF-8
    std::string url;
    Kopf kopf;
    bool kontingent = false;  // a 429 that names a used-up quota, which waiting does not mend
};

// The line naming an error answer, alike for a live dictation and a resubmission: the status, the
// service's own message on one line, and the usual cause of the status where it has one; with a
// Retry-After also when to try again.
std::string fehlerzeile(int status, const std::string& nachricht, const Kopf& kopf, bool kontingent = false);

// `text` on one line: every run of white space (line breaks included) one blank, trimmed.
std::string eine_zeile(std::string_view text);

// The pause a Retry-After header asks for, in seconds (a number of seconds or an HTTP date);
// nothing without a readable one.
std::optional<double> retry_after(const Kopf& kopf);
// The longest pause a Retry-After may set before the next attempt; a longer one ends the attempts.
constexpr double WARTE_GRENZE = 10.0;

struct Antwort {
    int status = 0;
    std::string grund;
    Kopf kopf;
    std::string koerper;
};

// An HTTP client connection: connected (TCP, for TLS also the handshake), no request sent yet.
// It carries at most one request. Used by one thread at a time.
class Verbindung {
public:
    virtual ~Verbindung() = default;
    // Writes the whole request: request line, Host, an identity Accept-Encoding, Content-Length,
    // then `kopf` in order, then the body in one piece. Throws NetzFehler (ZEITLIMIT on timeouts),
    // or std::invalid_argument for a header the client refuses before sending anything.
    virtual void senden(const std::string& methode, const std::string& ziel, const std::string& koerper,
                        const Kopf& kopf) = 0;
    // Reads the status, headers and complete body. Throws NetzFehler / ZEITLIMIT.
    virtual Antwort lesen() = 0;
    virtual void schliessen() = 0;
    // No later step (sending, reading) runs past `frist`; it then fails with ZEITLIMIT.
    virtual void frist_setzen(std::chrono::steady_clock::time_point) {}
    // Whether an unused connection can still carry a request: false once the service has closed or
    // reset it, or sent anything before being asked. Never blocks.
    virtual bool offen() { return true; }
};
using VerbindungZeiger = std::unique_ptr<Verbindung>;

// Opens a connected connection to the service address (the connection factory).
VerbindungZeiger _leitung_neu(const std::string& adresse);
using Fabrik = std::function<VerbindungZeiger(const std::string& adresse)>;
// Replaces the factory; an empty one restores the real one. Answers the previous one.
Fabrik _leitung_neu_ersetzen(Fabrik fabrik);

// The real factory with a limit of `zeitlimit` on every blocking step (name lookup included).
// With a `frist`, no step of the connection's life (opening, sending, reading) runs past it.
using Frist = std::optional<std::chrono::steady_clock::time_point>;
VerbindungZeiger leitung_oeffnen(const std::string& adresse, std::chrono::milliseconds zeitlimit,
                                 Frist frist = std::nullopt);
// Limit of each blocking step of a connection (45 s).
std::chrono::milliseconds leitung_zeitlimit();

// The connection slot: empty, or one parked connection with its address and creation time
// (monotonic seconds). Touch it only while holding _leitung_schloss().
struct Geparkt {
    VerbindungZeiger verbindung;
    std::string adresse;
    double zeit = 0.0;
};
std::optional<Geparkt>& _leitung();
std::mutex& _leitung_schloss();
// Swaps the slot's content under the lock and answers what it held.
std::optional<Geparkt> _leitung_tauschen(std::optional<Geparkt> neu);

// Monotonic clock in seconds.
double monoton();

// Starts opening a connection to the service in the background and returns at once.
void vorwaermen();
namespace leitung {
// The pre-warm thread's work: connect to the configured service and park the connection.
void bauen();
}  // namespace leitung

// The parked connection when it fits (same address, younger than LIEGEZEIT, still open), else a
// new one; `gewaermt` tells which.
struct Genommen {
    VerbindungZeiger verbindung;
    bool gewaermt = false;
};
Genommen _leitung_holen(const std::string& adresse);

// The message an error answer's body carries (before the cut to 200 characters); without one,
// the body itself is the message.
using Meldung = std::function<std::string(const std::string& koerper)>;

// One POST; answers the body parsed as JSON. Throws NetzFehler, ZEITLIMIT, HttpFehler, and
// std::runtime_error for an answer that is no JSON (a redirect, a page, an empty or packed body).
// A network failure is tried again only while the request was not written whole; one after its
// last byte is thrown at once, marked `gesendet`.
// Each attempt ends at twice the step limit, however slowly the answer trickles in. A 429 or 503
// is tried again after the pause its Retry-After asks for (up to WARTE_GRENZE); a longer pause or
// a used-up quota ends the attempts.
Wert _ueber_leitung(const std::string& adresse, const std::string& pfad, const std::string& koerper,
                    const Kopf& kopf, int versuche = 2, const Meldung& meldung = {});

// One POST on a connection of its own (never the parked one), without a second attempt, no step
// of it past `frist`. Answers and throws as _ueber_leitung (a network failure after the last byte
// marked `gesendet` too).
Wert einmal_ueber_leitung(const std::string& adresse, const std::string& pfad, const std::string& koerper,
                          const Kopf& kopf, std::chrono::steady_clock::time_point frist, const Meldung& meldung = {});

// Pause in seconds before the attempt after attempt `versuch` (from 0).
double _pause(int versuch);

// The service address without surrounding white space and without every trailing "/".
std::string ohne_schraegstrich(std::string adresse);

// The service address as it is used: without surrounding white space and trailing "/"; for the
// OpenAI-compatible interface (`openai`) also without a trailing "/audio/transcriptions" that was
// copied along. Without a scheme, "http://" is taken for a loopback host. Throws
// std::invalid_argument with a German message for an address that adresse_fehler refuses (another
// scheme than http:// or https://, no host), one without a scheme (other hosts), with user info, a
// query or a fragment, which would not be sent.
std::string dienstadresse(const std::string& roh, bool openai);

// Request target: the address's path without its trailing "/", followed by `pfad`.
std::string anfrageziel(const std::string& adresse, const std::string& pfad);

// Test seams: the limit of each blocking step, and an extra CA file that replaces the system's
// certificates (empty path: the system's). The program itself never calls them.
void leitung_zeitlimit_ersetzen(std::chrono::milliseconds grenze);
void leitung_vertrauen_ersetzen(std::filesystem::path ca_datei);
// Test seam: the pause before the second attempt in seconds (0.5); each further one doubles, up to
// eight times it. The program itself never calls it.
void leitung_pause_ersetzen(double erste);
// Test seam: the name lookup (host name to numeric addresses). An empty one restores the system's
// (getaddrinfo); answers the previous one. It runs on a thread of its own, under the step limit.
using Namensuche = std::function<std::vector<std::string>(const std::string& rechner)>;
Namensuche namensuche_ersetzen(Namensuche suche);

}  // namespace orvane
