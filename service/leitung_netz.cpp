// The real HTTP client connection over Boost.Beast: plain TCP or TLS, one private io_context per
// connection, so that every blocking step runs as an asynchronous one with its own time limit.
#include "service/leitung.hpp"

#include "frame/ausgabe.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <functional>

namespace orvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

std::atomic<long long> zeitlimit_ms{45000};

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
    a.tls = schema != "http";
    std::string autoritaet = trenner == std::string::npos ? "" : adresse.substr(trenner + 3);
    autoritaet = autoritaet.substr(0, autoritaet.find_first_of("/?#"));
    if (auto at = autoritaet.rfind('@'); at != std::string::npos) autoritaet = autoritaet.substr(at + 1);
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

[[noreturn]] void werfen(const beast::error_code& ec) {
    if (ec == beast::error::timeout) throw ZEITLIMIT(ec.message());
    throw NetzFehler(ec.message());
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

template <class Strom>
class NetzVerbindung final : public Verbindung {
public:
    NetzVerbindung(std::chrono::milliseconds grenze, std::string host) requires std::is_same_v<Strom, beast::tcp_stream>
        : grenze_(grenze), host_(std::move(host)), strom_(ioc_) {}
    NetzVerbindung(std::chrono::milliseconds grenze, std::string host, std::shared_ptr<ssl::context> kontext)
        : kontext_(std::move(kontext)), grenze_(grenze), host_(std::move(host)), strom_(ioc_, *kontext_) {}

    void verbinden(const Anschrift& a) {
        tcp::resolver aufloeser(ioc_);
        beast::error_code ec;
        const auto ziele = aufloeser.resolve(a.rechner, a.port, ec);
        if (ec) werfen(ec);
        warten([&](auto fertig) {
            beast::get_lowest_layer(strom_).expires_after(grenze_);
            beast::get_lowest_layer(strom_).async_connect(ziele, fertig);
        });
        // One request, then the answer: nothing to gain from holding back small segments.
        beast::get_lowest_layer(strom_).socket().set_option(tcp::no_delay(true), ec);
        if constexpr (!std::is_same_v<Strom, beast::tcp_stream>) {
            if (!SSL_set_tlsext_host_name(strom_.native_handle(), a.rechner.c_str()))
                throw NetzFehler("SNI ließ sich nicht setzen");
            strom_.set_verify_callback(ssl::host_name_verification(a.rechner));
            warten([&](auto fertig) {
                beast::get_lowest_layer(strom_).expires_after(grenze_);
                strom_.async_handshake(ssl::stream_base::client, fertig);
            });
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
            beast::get_lowest_layer(strom_).expires_after(grenze_);
            strom_.async_write_some(rest, weiter);
        };
        weiter({}, 0);
        ioc_.restart();
        ioc_.run();
        if (fehler) werfen(fehler);
    }

    Antwort lesen() override {
        http::response_parser<http::string_body> leser;
        leser.body_limit(std::uint64_t{1} << 30);
        while (!leser.is_done()) {
            warten([&](auto fertig) {
                beast::get_lowest_layer(strom_).expires_after(grenze_);
                http::async_read_some(strom_, puffer_, leser, fertig);
            });
        }
        auto& r = leser.get();
        Antwort a;
        a.status = r.result_int();
        a.grund = std::string(r.reason());
        for (const auto& feld : r) a.kopf.emplace_back(std::string(feld.name_string()), std::string(feld.value()));
        a.koerper = std::move(r.body());
        return a;
    }

    void schliessen() override {
        beast::error_code ec;
        auto& sockel = beast::get_lowest_layer(strom_).socket();
        sockel.shutdown(tcp::socket::shutdown_both, ec);
        sockel.close(ec);
    }

private:
    // Runs one asynchronous step on the private context until it completes or its time is up.
    template <class Start>
    void warten(Start start, std::size_t* menge = nullptr) {
        beast::error_code fehler;
        std::size_t n = 0;
        start([&](beast::error_code ec, auto&&... rest) {
            fehler = ec;
            ((n = groesse(rest)), ...);
        });
        ioc_.restart();
        ioc_.run();
        if (fehler) werfen(fehler);
        if (menge) *menge = n;
    }

    template <class T>
    static std::size_t groesse(const T& wert) {
        if constexpr (std::is_convertible_v<T, std::size_t>) return wert;
        else return 0;
    }

    std::shared_ptr<ssl::context> kontext_;  // outlives the stream that uses it
    asio::io_context ioc_;
    std::chrono::milliseconds grenze_;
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

VerbindungZeiger leitung_oeffnen(const std::string& adresse, std::chrono::milliseconds zeitlimit) {
    const Anschrift a = zerlegen(adresse);
    if (!a.tls) {
        auto v = std::make_unique<NetzVerbindung<beast::tcp_stream>>(zeitlimit, a.host_kopf);
        v->verbinden(a);
        return v;
    }
    auto v = std::make_unique<NetzVerbindung<beast::ssl_stream<beast::tcp_stream>>>(zeitlimit, a.host_kopf,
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

void leitung_vertrauen_ersetzen(std::filesystem::path ca_datei) {
    auto& v = vertrauen();
    std::lock_guard lock(v.schloss);
    v.ca_datei = std::move(ca_datei);
    v.kontext.reset();
}

}  // namespace orvane
