// The control server's sockets over Boost.Beast: one listening thread, and a thread per
// connection with a private io_context, so that every read and write has its own time limit.
#include "fenster/steuerung.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <thread>

namespace orvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A client that sends nothing for this long loses its connection.
constexpr auto SCHRITT_ZEIT = std::chrono::seconds(30);

struct Verbindung {
    asio::io_context ioc;
    tcp::socket socket{ioc};
};

// Runs one asynchronous step on the connection's own context to its end.
template <class Schritt>
beast::error_code ausfuehren(asio::io_context& ioc, Schritt schritt) {
    beast::error_code ergebnis;
    schritt([&](beast::error_code ec, std::size_t) { ergebnis = ec; });
    ioc.restart();
    ioc.run();
    return ergebnis;
}

void senden(beast::tcp_stream& strom, asio::io_context& ioc, const Steuerantwort& a) {
    http::response<http::string_body> antwort{static_cast<http::status>(a.status), 10};
    antwort.set(http::field::content_type, a.typ);
    antwort.set(http::field::cache_control, "no-store");
    antwort.set("X-Content-Type-Options", "nosniff");
    // The page loads nothing from elsewhere and is never shown inside another site's frame.
    if (a.typ.starts_with("text/html"))
        antwort.set("Content-Security-Policy",
                    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; "
                    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    antwort.body() = a.koerper;
    antwort.prepare_payload();
    strom.expires_after(SCHRITT_ZEIT);
    ausfuehren(ioc, [&](auto fertig) { http::async_write(strom, antwort, fertig); });
    beast::error_code ec;
    strom.socket().shutdown(tcp::socket::shutdown_send, ec);
}

Steuerantwort grenzfehler(int status, const char* text) {
    return {status, "application/json", json_antwort(Wert{{"fehler", text}})};
}

Anfrage kopf_von(const http::request<http::string_body>& r) {
    Anfrage a;
    a.methode = std::string(r.method_string());
    a.ziel = std::string(r.target());
    for (const auto& feld : r) a.kopf.emplace_back(std::string(feld.name_string()), std::string(feld.value()));
    return a;
}

void diagnose(const std::string& pfad, const std::string& grund) {
    // The path only: the query carries the token, which never goes into a log line.
    const std::string text = "Steuerserver: Anfrage an „" + pfad + "\" gescheitert: " + grund + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

void bedienen(Verbindung& v, const Steuerung& steuerung) {
    beast::tcp_stream strom(std::move(v.socket));
    beast::flat_buffer puffer;
    http::request_parser<http::string_body> leser;
    leser.header_limit(ANFRAGE_KOPF_GRENZE);
    // The body's limit is set only once the head has passed the checks: a request without the
    // token is refused as such, whatever length it announces.
    leser.body_limit(std::numeric_limits<std::uint64_t>::max());
    strom.expires_after(SCHRITT_ZEIT);
    auto ec = ausfuehren(v.ioc, [&](auto fertig) { http::async_read_header(strom, puffer, leser, fertig); });
    if (ec == http::error::header_limit) return senden(strom, v.ioc, grenzfehler(431, "Anfragekopf zu groß."));
    if (ec) return senden(strom, v.ioc, grenzfehler(400, "Keine gültige HTTP-Anfrage."));
    Anfrage anfrage = kopf_von(leser.get());
    if (auto frueh = steuerung.vorpruefen(anfrage)) return senden(strom, v.ioc, *frueh);
    if (anfrage.methode == "POST") {
        leser.body_limit(KOERPER_GRENZE);
        strom.expires_after(SCHRITT_ZEIT);
        ec = ausfuehren(v.ioc, [&](auto fertig) { http::async_read(strom, puffer, leser, fertig); });
        if (ec == http::error::body_limit)
            return senden(strom, v.ioc, grenzfehler(413, "Anfrage zu groß (höchstens 1 MiB)."));
        if (ec) return diagnose(ziel_pfad(anfrage.ziel), "Anfrage unvollständig (" + ec.message() + ")");
        anfrage.koerper = std::move(leser.get().body());
    }
    try {
        senden(strom, v.ioc, steuerung.beantworten(anfrage));
    } catch (const std::exception& e) {
        diagnose(ziel_pfad(anfrage.ziel), e.what());
    }
}

void annehmen(std::shared_ptr<tcp::acceptor> lauscher, std::shared_ptr<const Steuerung> steuerung) {
    for (;;) {
        auto v = std::make_unique<Verbindung>();
        beast::error_code ec;
        lauscher->accept(v->socket, ec);
        if (ec) {
            // Out of descriptors and the like: wait a moment instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        try {
            std::thread([v = std::move(v), steuerung]() mutable {
                try {
                    bedienen(*v, *steuerung);
                } catch (const std::exception& e) {
                    diagnose("?", e.what());
                }
            }).detach();
        } catch (const std::exception& e) {
            diagnose("?", e.what());  // no thread could be made: the connection is dropped
        }
    }
}

}  // namespace

int steuerserver_starten_mit(std::function<Steuerung(int port)> bauen) {
    // The acceptor lives on a context that never runs: accept() is a plain blocking call.
    static asio::io_context lauscher_kontext;
    auto lauscher = std::make_shared<tcp::acceptor>(lauscher_kontext);
    const tcp::endpoint ort(asio::ip::make_address_v4("127.0.0.1"), 0);
    lauscher->open(ort.protocol());
    lauscher->bind(ort);
    lauscher->listen(asio::socket_base::max_listen_connections);
    const int port = lauscher->local_endpoint().port();
    auto steuerung = std::make_shared<const Steuerung>(bauen(port));
    std::thread(annehmen, std::move(lauscher), std::move(steuerung)).detach();
    return port;
}

}  // namespace orvane
