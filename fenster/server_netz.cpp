// The control server's sockets over Boost.Beast: one io_context for the listener and every
// connection, run by a few threads. Reads and writes are asynchronous with a time limit per step, so
// an idle connection costs its socket and no thread; the routes run on the thread that read the
// request, so a slow route (a check of the service) holds up only its own connection.
#include "fenster/steuerung.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace orvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A client must send its request head within this time, and each later step within the next.
constexpr auto KOPF_ZEIT = std::chrono::seconds(5);
constexpr auto SCHRITT_ZEIT = std::chrono::seconds(30);
// Threads that run the connections' steps and the routes.
constexpr int FAEDEN = 4;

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

// One connection from accept to its answer; it keeps itself alive through the handlers it queued.
class Sitzung : public std::enable_shared_from_this<Sitzung> {
public:
    Sitzung(tcp::socket socket, std::shared_ptr<const Steuerung> steuerung, std::shared_ptr<std::atomic<int>> offen)
        : strom_(std::move(socket)), steuerung_(std::move(steuerung)), offen_(std::move(offen)) {}
    ~Sitzung() { --*offen_; }
    Sitzung(const Sitzung&) = delete;
    Sitzung& operator=(const Sitzung&) = delete;

    void beginnen() {
        leser_.header_limit(ANFRAGE_KOPF_GRENZE);
        // The body's limit is set only once the head has passed the checks: a request without the
        // token is refused as such, whatever length it announces.
        leser_.body_limit(std::numeric_limits<std::uint64_t>::max());
        strom_.expires_after(KOPF_ZEIT);
        http::async_read_header(strom_, puffer_, leser_,
                                [selbst = shared_from_this()](beast::error_code ec, std::size_t) {
                                    selbst->geschuetzt([&] { selbst->kopf_gelesen(ec); });
                                });
    }

private:
    // Nothing a route or a parser throws may leave a handler: it would end the server's thread.
    template <class F>
    void geschuetzt(F&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            diagnose(ziel_pfad(anfrage_.ziel), e.what());
        } catch (...) {
            diagnose(ziel_pfad(anfrage_.ziel), "unbekannter Fehler");
        }
    }

    void kopf_gelesen(beast::error_code ec) {
        if (ec == http::error::header_limit) return senden(grenzfehler(431, "Anfragekopf zu groß."));
        if (ec) return senden(grenzfehler(400, "Keine gültige HTTP-Anfrage."));
        anfrage_ = kopf_von(leser_.get());
        if (auto frueh = steuerung_->vorpruefen(anfrage_)) return senden(*frueh);
        if (anfrage_.methode != "POST") return beantworten();
        leser_.body_limit(KOERPER_GRENZE);
        strom_.expires_after(SCHRITT_ZEIT);
        http::async_read(strom_, puffer_, leser_, [selbst = shared_from_this()](beast::error_code ec, std::size_t) {
            selbst->geschuetzt([&] { selbst->koerper_gelesen(ec); });
        });
    }

    void koerper_gelesen(beast::error_code ec) {
        if (ec == http::error::body_limit) return senden(grenzfehler(413, "Anfrage zu groß (höchstens 1 MiB)."));
        if (ec) return diagnose(ziel_pfad(anfrage_.ziel), "Anfrage unvollständig (" + ec.message() + ")");
        anfrage_.koerper = std::move(leser_.get().body());
        beantworten();
    }

    void beantworten() { senden(steuerung_->beantworten(anfrage_)); }

    void senden(const Steuerantwort& a) {
        antwort_ = {static_cast<http::status>(a.status), 10};
        antwort_.set(http::field::content_type, a.typ);
        antwort_.set(http::field::cache_control, "no-store");
        antwort_.set("X-Content-Type-Options", "nosniff");
        // The page loads nothing from elsewhere and is never shown inside another site's frame.
        if (a.typ.starts_with("text/html"))
            antwort_.set("Content-Security-Policy",
                         "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; "
                         "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        antwort_.body() = a.koerper;
        antwort_.prepare_payload();
        strom_.expires_after(SCHRITT_ZEIT);
        http::async_write(strom_, antwort_, [selbst = shared_from_this()](beast::error_code, std::size_t) {
            beast::error_code egal;
            selbst->strom_.socket().shutdown(tcp::socket::shutdown_send, egal);
        });
    }

    beast::tcp_stream strom_;
    beast::flat_buffer puffer_;
    http::request_parser<http::string_body> leser_;
    http::response<http::string_body> antwort_;
    Anfrage anfrage_;
    std::shared_ptr<const Steuerung> steuerung_;
    std::shared_ptr<std::atomic<int>> offen_;
};

}  // namespace

// Members in the order they must go, last first: the threads are joined before the context that
// they run is destroyed, and with it every connection still queued on it.
struct Steuerdienst::Zustand {
    std::shared_ptr<std::atomic<int>> offen = std::make_shared<std::atomic<int>>(0);
    asio::io_context ioc;
    tcp::acceptor lauscher{ioc};
    asio::steady_timer pause{ioc};
    std::shared_ptr<const Steuerung> steuerung;
    std::vector<std::thread> faeden;

    void annehmen() {
        lauscher.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) return;
            if (ec) {
                // Out of descriptors and the like: try again in a moment instead of spinning.
                pause.expires_after(std::chrono::milliseconds(50));
                pause.async_wait([this](beast::error_code e) {
                    if (!e) annehmen();
                });
                return;
            }
            if (offen->load() >= VERBINDUNGEN_HOECHSTENS) {
                beast::error_code egal;
                socket.close(egal);
            } else {
                ++*offen;
                try {
                    std::make_shared<Sitzung>(std::move(socket), steuerung, offen)->beginnen();
                } catch (const std::exception& e) {
                    diagnose("?", e.what());  // the connection is dropped
                }
            }
            annehmen();
        });
    }

    void laufen() {
        for (;;) {
            try {
                ioc.run();
                return;
            } catch (const std::exception& e) {
                diagnose("?", e.what());
            } catch (...) {
                diagnose("?", "unbekannter Fehler");
            }
        }
    }
};

Steuerdienst::Steuerdienst(const std::function<Steuerung(int port)>& bauen) : z_(std::make_unique<Zustand>()) {
    const tcp::endpoint ort(asio::ip::make_address_v4("127.0.0.1"), 0);
    z_->lauscher.open(ort.protocol());
    z_->lauscher.bind(ort);
    z_->lauscher.listen(asio::socket_base::max_listen_connections);
    z_->steuerung = std::make_shared<const Steuerung>(bauen(port()));
    z_->annehmen();
    try {
        for (int i = 0; i < FAEDEN; ++i) z_->faeden.emplace_back([z = z_.get()] { z->laufen(); });
    } catch (...) {
        z_->ioc.stop();
        for (auto& f : z_->faeden) f.join();
        throw;
    }
}

Steuerdienst::~Steuerdienst() {
    z_->ioc.stop();
    for (auto& f : z_->faeden) f.join();
}

int Steuerdienst::port() const { return z_->lauscher.local_endpoint().port(); }

}  // namespace orvane
