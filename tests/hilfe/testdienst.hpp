#pragma once
// A real HTTP or HTTPS service on 127.0.0.1 for tests, scriptable per request, recording every
// request byte for byte. HTTPS uses a test CA made at first use; only tests trust it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::test {

// What the service does with one request.
struct Schritt {
    enum class Art {
        antworten,             // answer after `verzoegerung` seconds
        abbrechen_beim_empfang,  // reset the connection once the headers are in, body still arriving
        stocken,               // stop reading after the headers for `verzoegerung` s, then reset
        zuruecksetzen,         // read the whole request, then reset without answering
        schliessen,            // read the whole request, then close without answering
        endlos,                // a chunked answer whose body never ends, until the client leaves
        traeufeln,             // headers at once, then the body one byte every `verzoegerung` s
        vor_der_zeile,         // reset without reading a byte: once the client begins to send (waiting up
                               // to `verzoegerung` s), or at once when it is 0 (an idle connection closed)
        abbrechen_beim_antworten,  // read the whole request, send the head and half the body, then close
    };
    Art art = Art::antworten;
    int status = 200;
    std::string koerper = R"({"text": "Hallo Welt.", "sekunden": 3})";
    std::string grund;  // reason phrase; empty: the usual one for the status
    std::vector<std::pair<std::string, std::string>> kopf;  // extra answer headers; a Content-Type replaces the JSON one
    double verzoegerung = 0.0;
    std::vector<std::string> vorab;  // raw interim answers ("HTTP/1.1 100 Continue\r\n\r\n") first
    bool ohne_laenge = false;        // no Content-Length: the body ends with the connection (no TLS close_notify)
};

// An answer with `koerper` and `status`, at once.
inline Schritt antwort(std::string koerper, int status = 200) {
    Schritt s;
    s.koerper = std::move(koerper);
    s.status = status;
    return s;
}
// An answer with `status` and the usual dictation body.
inline Schritt antwort(int status) {
    Schritt s;
    s.status = status;
    return s;
}

// One request as it arrived.
struct Aufgezeichnet {
    std::string zeile;     // request line without CRLF
    std::string kopf_roh;  // the header bytes after the request line, up to and without the blank line
    std::vector<std::pair<std::string, std::string>> kopf;  // parsed, in order
    std::string koerper;
    bool ganz = false;     // the whole body arrived
    std::chrono::steady_clock::time_point ende;  // when its last byte was read
    int verbindung = 0;    // number of the connection (from 1) it came on
    std::string sni;       // server name the TLS client asked for
    std::string kopf_wert(const std::string& name) const;  // first value, case-insensitive name
};

class Testdienst {
public:
    enum class Art { http, https };
    explicit Testdienst(Art art = Art::https);
    ~Testdienst();
    Testdienst(const Testdienst&) = delete;
    Testdienst& operator=(const Testdienst&) = delete;

    // "https://localhost:PORT" or "http://127.0.0.1:PORT".
    std::string adresse() const;
    int port() const { return port_; }

    // Answers for the next requests, in order; after them `sonst` applies.
    void folge(std::vector<Schritt> schritte);
    void sonst(Schritt schritt);

    std::vector<Aufgezeichnet> anfragen() const;
    // The latest request (without copying all the others); throws when there is none.
    Aufgezeichnet letzte() const;
    // Connections accepted (for HTTPS: with the handshake done).
    int verbindungen() const;
    // Connections that the client closed (end of stream seen) or that ended otherwise.
    int beendet() const;
    int handshake_fehler() const;
    // Body bytes written by `endlos` and `traeufeln` answers, and how many of those answers the
    // client left before their end.
    std::size_t gestroemt() const;
    int verlassen() const;
    // Waits up to `sekunden` until `bedingung` holds on the service's counters.
    bool warten_auf_verbindungen(int n, double sekunden = 10.0) const;
    bool warten_auf_beendet(int n, double sekunden = 10.0) const;

    // The test CA's certificate file (made once per test process).
    static std::filesystem::path ca_datei();

private:
    struct Innen;
    std::unique_ptr<Innen> innen_;
    int port_ = 0;
};

// One part of a multipart/form-data body.
struct Teil {
    std::string name, dateiname, typ, inhalt;
    bool operator==(const Teil&) const = default;
};
// Splits a multipart/form-data body strictly, as an OpenAI-compatible server would: the
// Content-Type names the boundary, every delimiter and header line ends in CRLF, each part has a
// form-data Content-Disposition with a quoted name (a file part also a filename and a Content-Type)
// and no other header, the closing delimiter ends the body. Throws std::runtime_error otherwise.
std::vector<Teil> mehrteil_zerlegen(const std::string& content_type, const std::string& koerper);

// A real recording: German speech by espeak-ng, encoded by ffmpeg as AAC in an .m4a file
// (16 kHz, mono) at `ziel`.
std::filesystem::path sprachaufnahme(const std::string& text, const std::filesystem::path& ziel);

}  // namespace orvane::test
