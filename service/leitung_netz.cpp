// The real HTTP client connection over Boost.Beast: plain TCP or TLS, one private io_context per
// connection, so that every blocking step runs as an asynchronous one with its own time limit.
#include "service/leitung.hpp"

#include "basis/ausgabe.hpp"
#include "basis/konfig.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

namespace orvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

std::atomic<long long> zeitlimit_ms{45000};

// The end of the program as the network layer sees it: the contexts of the open connections, to
// be stopped, and whether they were.
struct Abbruch {
    std::mutex schloss;
    std::condition_variable wecker;
    bool an = false;
    std::set<asio::io_context*> laufend;
};

Abbruch& abbruch() {
    static Abbruch a;
    return a;
}

Abgebrochen abgebrochen() { return Abgebrochen("Verbindung abgebrochen, Orvane endet"); }

// A connection's context in the list of those to stop, for as long as the connection exists.
class Eingetragen {
public:
    explicit Eingetragen(asio::io_context& ioc) : ioc_(ioc) {
        std::lock_guard lock(abbruch().schloss);
        abbruch().laufend.insert(&ioc_);
    }
    ~Eingetragen() {
        std::lock_guard lock(abbruch().schloss);
        abbruch().laufend.erase(&ioc_);
    }
    Eingetragen(const Eingetragen&) = delete;
    Eingetragen& operator=(const Eingetragen&) = delete;

private:
    asio::io_context& ioc_;
};

// Runs the queued steps of `ioc` to their end, unless the program ends first.
void kontext_laufen(asio::io_context& ioc) {
    {
        // Under the lock: a stop that comes after this restart ends the run below.
        std::lock_guard lock(abbruch().schloss);
        if (abbruch().an) throw abgebrochen();
        ioc.restart();
    }
    ioc.run();
    if (leitungen_abgebrochen()) throw abgebrochen();
}

struct Vertrauen {
    std::mutex schloss;
    std::filesystem::path ca_datei;
    std::shared_ptr<ssl::context> kontext;
};

Vertrauen& vertrauen() {
    static Vertrauen v;
    return v;
}

// One TLS context for all connections; the system's certificates unless a test named a CA file.
std::shared_ptr<ssl::context> tls_kontext() {
    auto& v = vertrauen();
    std::lock_guard lock(v.schloss);
    if (!v.kontext) {
        auto k = std::make_shared<ssl::context>(ssl::context::tls_client);
        if (v.ca_datei.empty()) k->set_default_verify_paths();
        else k->load_verify_file(v.ca_datei.string());
        k->set_verify_mode(ssl::verify_peer);
        v.kontext = std::move(k);
    }
    return v.kontext;
}

struct Anschrift {
    bool tls = false;
    std::string rechner;    // for connecting and for the certificate check
    std::string port;
    std::string host_kopf;  // the Host header: host, and the port where the address gives one
};

Anschrift zerlegen(const std::string& roh) {
    const std::string adresse = ohne_schraegstrich(roh);
    Anschrift a;
    const auto trenner = adresse.find("://");
    std::string schema = trenner == std::string::npos ? "" : adresse.substr(0, trenner);
    std::transform(schema.begin(), schema.end(), schema.begin(), [](unsigned char c) { return std::tolower(c); });
    // Nothing but HTTP goes out, whatever address reaches this point.
    if (schema != "http" && schema != "https")
        throw std::invalid_argument(
            adresse_fehler(adresse).value_or("Die Dienstadresse beginnt nicht mit https:// oder http://."));
    a.tls = schema == "https";
    std::string autoritaet = trenner == std::string::npos ? "" : adresse.substr(trenner + 3);
    autoritaet = autoritaet.substr(0, autoritaet.find_first_of("/?#"));
    if (auto at = autoritaet.rfind('@'); at != std::string::npos) autoritaet = autoritaet.substr(at + 1);
    // The authority becomes the Host header: a line break there would smuggle in headers.
    if (std::any_of(autoritaet.begin(), autoritaet.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; }))
        throw std::invalid_argument("Die Dienstadresse enthält ein Steuer- oder Leerzeichen im Rechnerteil.");
    std::string port;
    if (!autoritaet.empty() && autoritaet.front() == '[') {
        const auto zu = autoritaet.find(']');
        if (zu == std::string::npos) throw std::invalid_argument(format("Ungültige Dienstadresse: %s", roh.c_str()));
        a.rechner = autoritaet.substr(1, zu - 1);
        if (zu + 1 < autoritaet.size() && autoritaet[zu + 1] == ':') port = autoritaet.substr(zu + 2);
    } else {
        const auto doppelpunkt = autoritaet.find(':');
        a.rechner = autoritaet.substr(0, doppelpunkt);
        if (doppelpunkt != std::string::npos) port = autoritaet.substr(doppelpunkt + 1);
    }
    if (a.rechner.empty()) throw std::invalid_argument(format("Die Dienstadresse nennt keinen Rechner: %s", roh.c_str()));
    const bool zahl = !port.empty() && port.size() <= 5 &&
                      std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!port.empty() && (!zahl || std::stoi(port) > 65535))
        throw std::invalid_argument(format("Ungültiger Port in der Dienstadresse: %s", roh.c_str()));
    a.host_kopf = autoritaet;
    a.port = port.empty() ? (a.tls ? "443" : "80") : port;
    return a;
}

// The common failures in the user's language; any other keeps the library's own text.
std::string netz_text(const beast::error_code& ec) {
    namespace fehler = asio::error;
    if (ec == beast::error::timeout || ec == fehler::timed_out) return "Zeitüberschreitung";
    if (ec == fehler::connection_refused) return "Verbindung abgelehnt";
    if (ec == fehler::connection_reset) return "Verbindung vom Gegenüber zurückgesetzt";
    if (ec == fehler::connection_aborted) return "Verbindung abgebrochen";
    if (ec == fehler::broken_pipe) return "Verbindung unterbrochen";
    if (ec == fehler::host_unreachable) return "Rechner nicht erreichbar";
    if (ec == fehler::network_unreachable || ec == fehler::network_down) return "Netz nicht erreichbar";
    if (ec == fehler::host_not_found || ec == fehler::host_not_found_try_again) return "Rechnername unbekannt";
    if (ec == fehler::eof || ec == http::error::end_of_stream || ec == ssl::error::stream_truncated)
        return "Gegenüber hat die Verbindung geschlossen";
    if (ec == http::error::partial_message) return "Die Antwort brach vor ihrem Ende ab";
    if (ec == http::error::bad_version || ec == http::error::bad_status || ec == http::error::bad_field ||
        ec == http::error::bad_line_ending || ec == http::error::bad_value)
        return "Die Antwort ist kein gültiges HTTP";
    return ec.message();
}

[[noreturn]] void werfen(const beast::error_code& ec) {
    if (ec == beast::error::timeout) throw ZEITLIMIT(netz_text(ec));
    throw NetzFehler(netz_text(ec));
}

bool token_zeichen(unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The request line and headers exactly as they go out, ending with the blank line. Refuses, before
// anything is sent, what would break the message apart (a line break in a header value, a blank in
// the target).
std::string anfragekopf(const std::string& methode, const std::string& ziel, const std::string& host,
                        std::size_t laenge, const Kopf& kopf) {
    for (unsigned char c : ziel)
        if (c <= 0x20 || c == 0x7F) throw std::invalid_argument("Ungültiges Anfrageziel: " + ziel);
    std::string s = methode + " " + ziel + " HTTP/1.1\r\nHost: " + host +
                    "\r\nAccept-Encoding: identity\r\nContent-Length: " + std::to_string(laenge) + "\r\n";
    for (const auto& [name, wert] : kopf) {
        if (name.empty() || !std::all_of(name.begin(), name.end(), token_zeichen))
            throw std::invalid_argument("Ungültiger Kopfname: " + name);
        if (wert.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            throw std::invalid_argument("Ungültiger Wert im Kopf " + name);
        s += name + ": " + wert + "\r\n";
    }
    s += "\r\n";
    return s;
}

std::vector<std::string> system_namensuche(const std::string& rechner) {
    addrinfo hinweis{};
    hinweis.ai_family = AF_UNSPEC;
    hinweis.ai_socktype = SOCK_STREAM;
    hinweis.ai_flags = AI_ADDRCONFIG;
    addrinfo* roh = nullptr;
    if (const int f = ::getaddrinfo(rechner.c_str(), nullptr, &hinweis, &roh); f != 0)
        throw NetzFehler(format("Rechner „%s\" nicht gefunden: %s", rechner.c_str(), ::gai_strerror(f)));
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> liste(roh, &::freeaddrinfo);
    std::vector<std::string> adressen;
    char text[NI_MAXHOST];
    for (const addrinfo* a = liste.get(); a; a = a->ai_next)
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            adressen.emplace_back(text);
    return adressen;
}

struct SuchPlatz {
    std::mutex schloss;
    Namensuche suche;
};

SuchPlatz& such_platz() {
    static SuchPlatz s;
    return s;
}

// The lookup's outcome, shared with the thread that runs it: a lookup that outlives its limit
// finishes on its own and only this record sees the result.
struct Suche {
    std::mutex schloss;
    std::condition_variable fertig_cv;
    bool fertig = false;
    std::vector<std::string> adressen;
    std::string fehler;
};

// getaddrinfo cannot be interrupted, so it runs on a detached thread and the caller waits only
// until the limit; a dead resolver then costs the limit, not the resolver's own minutes.
std::vector<std::string> namen_suchen(const std::string& rechner, std::chrono::milliseconds grenze) {
    Namensuche suche;
    {
        std::lock_guard lock(such_platz().schloss);
        suche = such_platz().suche;
    }
    if (!suche) suche = system_namensuche;
    auto s = std::make_shared<Suche>();
    std::thread([s, suche = std::move(suche), rechner] {
        std::vector<std::string> adressen;
        std::string fehler;
        try {
            adressen = suche(rechner);
        } catch (const std::exception& e) {
            fehler = e.what();
        } catch (...) {
            fehler = "Namensauflösung gescheitert";
        }
        std::lock_guard lock(s->schloss);
        s->adressen = std::move(adressen);
        s->fehler = std::move(fehler);
        s->fertig = true;
        s->fertig_cv.notify_all();
    }).detach();
    std::unique_lock lock(s->schloss);
    // In short slices: the end of the program does not wait for a slow resolver either.
    const auto ende = std::chrono::steady_clock::now() + grenze;
    while (!s->fertig) {
        if (leitungen_abgebrochen()) throw abgebrochen();
        const auto jetzt = std::chrono::steady_clock::now();
        if (jetzt >= ende) throw ZEITLIMIT(format("Namensauflösung für „%s\" dauerte zu lange", rechner.c_str()));
        s->fertig_cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(ende - jetzt, std::chrono::milliseconds(50)));
    }
    if (!s->fehler.empty()) throw NetzFehler(s->fehler);
    if (s->adressen.empty()) throw NetzFehler(format("Rechner „%s\" hat keine Adresse", rechner.c_str()));
    return s->adressen;
}

// Where to connect: a numeric host as it is, a name through the lookup under the step limit.
std::vector<tcp::endpoint> ziele_zu(const Anschrift& a, std::chrono::milliseconds grenze) {
    const auto port = static_cast<unsigned short>(std::stoi(a.port));
    beast::error_code ec;
    if (const auto zahl = asio::ip::make_address(a.rechner, ec); !ec) return {tcp::endpoint(zahl, port)};
    std::vector<tcp::endpoint> ziele;
    for (const auto& text : namen_suchen(a.rechner, grenze)) {
        const auto adresse = asio::ip::make_address(text, ec);
        if (!ec) ziele.emplace_back(adresse, port);
    }
    if (ziele.empty()) throw NetzFehler(format("Rechner „%s\" hat keine Adresse", a.rechner.c_str()));
    return ziele;
}

template <class Strom>
class NetzVerbindung final : public Verbindung {
public:
    NetzVerbindung(std::chrono::milliseconds grenze, Frist frist, std::string host)
        requires std::is_same_v<Strom, beast::tcp_stream>
        : grenze_(grenze), frist_(frist), host_(std::move(host)), strom_(ioc_) {}
    NetzVerbindung(std::chrono::milliseconds grenze, Frist frist, std::string host,
                   std::shared_ptr<ssl::context> kontext)
        : kontext_(std::move(kontext)), grenze_(grenze), frist_(frist), host_(std::move(host)),
          strom_(ioc_, *kontext_) {}

    void verbinden(const Anschrift& a) {
        const auto ziele = ziele_zu(a, schrittgrenze());
        beast::error_code ec;
        warten([&](auto fertig) {
            beast::get_lowest_layer(strom_).expires_after(schrittgrenze());
            beast::get_lowest_layer(strom_).async_connect(ziele, fertig);
        });
        // One request, then the answer: nothing to gain from holding back small segments.
        beast::get_lowest_layer(strom_).socket().set_option(tcp::no_delay(true), ec);
        if constexpr (!std::is_same_v<Strom, beast::tcp_stream>) {
            if (!SSL_set_tlsext_host_name(strom_.native_handle(), a.rechner.c_str()))
                throw NetzFehler("SNI ließ sich nicht setzen");
            strom_.set_verify_callback(ssl::host_name_verification(a.rechner));
            const beast::error_code ec = laufen([&](auto fertig) {
                beast::get_lowest_layer(strom_).expires_after(schrittgrenze());
                strom_.async_handshake(ssl::stream_base::client, fertig);
            });
            // A server that speaks plain HTTP answers the TLS greeting with an HTTP line or closes.
            if (ec == asio::error::eof || ec == ssl::error::stream_truncated ||
                (ec.category() == asio::error::get_ssl_category() &&
                 ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_WRONG_VERSION_NUMBER))
                throw NetzFehler("TLS-Verbindung gescheitert — spricht der Server nur HTTP? Dann die Adresse mit "
                                 "http:// beginnen");
            if (ec) werfen(ec);
        }
    }

    void senden(const std::string& methode, const std::string& ziel, const std::string& koerper,
                const Kopf& kopf) override {
        const std::string kopfbytes = anfragekopf(methode, ziel, host_, koerper.size(), kopf);
        // Head and body leave together where the stream can gather them; the body is never copied.
        const std::array<asio::const_buffer, 2> teile{asio::buffer(kopfbytes), asio::buffer(koerper)};
        beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(teile);
        // Each piece written gets the full limit again; the pieces follow each other within one run
        // of the context.
        beast::error_code fehler;
        std::function<void(beast::error_code, std::size_t)> weiter = [&](beast::error_code ec, std::size_t n) {
            if (ec) {
                fehler = ec;
                return;
            }
            rest.consume(n);
            if (beast::buffer_bytes(rest) == 0) return;
            beast::get_lowest_layer(strom_).expires_after(schrittgrenze());
            strom_.async_write_some(rest, weiter);
        };
        weiter({}, 0);
        kontext_laufen(ioc_);
        if (fehler) werfen(fehler);
    }

    Antwort lesen() override {
        for (;;) {
            http::response_parser<http::string_body> leser;
            leser.header_limit(KOPF_GRENZE);
            leser.body_limit(ANTWORT_GRENZE);
            while (!leser.is_done()) {
                const beast::error_code ec = laufen([&](auto fertig) {
                    beast::get_lowest_layer(strom_).expires_after(schrittgrenze());
                    http::async_read_some(strom_, puffer_, leser, fertig);
                });
                if (!ec) continue;
                if (ec == http::error::body_limit)
                    throw AntwortZuGross(format("Die Antwort des Dienstes ist größer als %zu MiB.", ANTWORT_GRENZE >> 20));
                // A body that ends with the connection is complete without TLS close_notify; a body
                // of known length that ends early still fails in put_eof.
                beast::error_code am_ende;
                if (ec == ssl::error::stream_truncated && leser.is_header_done()) leser.put_eof(am_ende);
                if (ec != ssl::error::stream_truncated || !leser.is_header_done() || am_ende) werfen(ec);
            }
            auto& r = leser.get();
            // Interim answers (100 Continue, 103 Early Hints) come before the real one.
            if (r.result_int() >= 100 && r.result_int() < 200) continue;
            Antwort a;
            a.status = r.result_int();
            a.grund = std::string(r.reason());
            for (const auto& feld : r) a.kopf.emplace_back(std::string(feld.name_string()), std::string(feld.value()));
            a.koerper = std::move(r.body());
            return a;
        }
    }

    void frist_setzen(std::chrono::steady_clock::time_point frist) override { frist_ = frist; }

    bool offen() override {
        auto& sockel = beast::get_lowest_layer(strom_).socket();
        if (!sockel.is_open()) return false;
        pollfd p{sockel.native_handle(), POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 0) < 0) return true;  // cannot tell: the request will show it
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return false;
        // Before a request a plain HTTP server sends only a farewell (408); over TLS the bytes may be
        // the session tickets that follow the handshake.
        return !(p.revents & POLLIN) || !std::is_same_v<Strom, beast::tcp_stream>;
    }

    void schliessen() override {
        beast::error_code ec;
        auto& sockel = beast::get_lowest_layer(strom_).socket();
        sockel.shutdown(tcp::socket::shutdown_both, ec);
        sockel.close(ec);
    }

private:
    // The limit of the next step: the step limit, cut short by the connection's deadline.
    std::chrono::milliseconds schrittgrenze() const {
        if (!frist_) return grenze_;
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(*frist_ - std::chrono::steady_clock::now());
        return std::clamp(rest, std::chrono::milliseconds(0), grenze_);
    }

    // Runs one asynchronous step on the private context until it completes or its time is up.
    template <class Start>
    beast::error_code laufen(Start start) {
        beast::error_code fehler;
        start([&](beast::error_code ec, auto&&...) { fehler = ec; });
        kontext_laufen(ioc_);
        return fehler;
    }

    template <class Start>
    void warten(Start start) {
        if (const auto fehler = laufen(start)) werfen(fehler);
    }

    std::shared_ptr<ssl::context> kontext_;  // outlives the stream that uses it
    asio::io_context ioc_;
    Eingetragen eingetragen_{ioc_};
    std::chrono::milliseconds grenze_;
    Frist frist_;
    std::string host_;
    Strom strom_;
    beast::flat_buffer puffer_;
};

struct FabrikPlatz {
    std::mutex schloss;
    Fabrik fabrik;
};

FabrikPlatz& fabrik_platz() {
    static FabrikPlatz f;
    return f;
}

}  // namespace

bool leitungen_abgebrochen() {
    std::lock_guard lock(abbruch().schloss);
    return abbruch().an;
}

void _netz_anhalten() {
    std::lock_guard lock(abbruch().schloss);
    abbruch().an = true;
    for (auto* ioc : abbruch().laufend) ioc->stop();
    abbruch().wecker.notify_all();
}

void _leitungen_zulassen() {
    std::lock_guard lock(abbruch().schloss);
    abbruch().an = false;
}

void _netz_bereit() { abbruch(); }

void _pausieren(std::chrono::duration<double> dauer) {
    std::unique_lock lock(abbruch().schloss);
    if (abbruch().wecker.wait_for(lock, dauer, [] { return abbruch().an; })) throw abgebrochen();
}

VerbindungZeiger leitung_oeffnen(const std::string& adresse, std::chrono::milliseconds zeitlimit, Frist frist) {
    if (leitungen_abgebrochen()) throw abgebrochen();
    const Anschrift a = zerlegen(adresse);
    if (!a.tls) {
        auto v = std::make_unique<NetzVerbindung<beast::tcp_stream>>(zeitlimit, frist, a.host_kopf);
        v->verbinden(a);
        return v;
    }
    auto v = std::make_unique<NetzVerbindung<beast::ssl_stream<beast::tcp_stream>>>(zeitlimit, frist, a.host_kopf,
                                                                                     tls_kontext());
    v->verbinden(a);
    return v;
}

std::chrono::milliseconds leitung_zeitlimit() { return std::chrono::milliseconds(zeitlimit_ms.load()); }

VerbindungZeiger _leitung_neu(const std::string& adresse) {
    Fabrik f;
    {
        std::lock_guard lock(fabrik_platz().schloss);
        f = fabrik_platz().fabrik;
    }
    if (f) return f(adresse);
    return leitung_oeffnen(adresse, leitung_zeitlimit());
}

Fabrik _leitung_neu_ersetzen(Fabrik fabrik) {
    std::lock_guard lock(fabrik_platz().schloss);
    std::swap(fabrik_platz().fabrik, fabrik);
    return fabrik;
}

void leitung_zeitlimit_ersetzen(std::chrono::milliseconds grenze) { zeitlimit_ms = grenze.count(); }

Namensuche namensuche_ersetzen(Namensuche suche) {
    std::lock_guard lock(such_platz().schloss);
    std::swap(such_platz().suche, suche);
    return suche;
}

void leitung_vertrauen_ersetzen(std::filesystem::path ca_datei) {
    auto& v = vertrauen();
    std::lock_guard lock(v.schloss);
    v.ca_datei = std::move(ca_datei);
    v.kontext.reset();
}

}  // namespace orvane
