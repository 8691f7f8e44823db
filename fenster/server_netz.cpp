// The control server's sockets over Boost.Beast: one io_context for the listener and every
// connection, run by a few threads. Reads and writes are asynchronous with a time limit per step, so
// an idle connection costs its socket and no thread; the routes run on the thread that read the
// request, so a slow route (a check of the service) holds up only its own connection. Each
// connection lives on a strand of its own: its handlers, its time limit's expiry (which closes the
// socket) and its end never run at the same time on two threads.
#include "fenster/steuerung.hpp"
#include "plattform/sockel.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <unistd.h>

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

// Threads that run the connections' steps and the routes.
constexpr int FAEDEN = 4;

// The open connections of one class; a Platz holds one of them for its connection's life.
struct Belegung {
    std::atomic<int> offen{0};
    int hoechstens = 0;
};

class Platz {
public:
    explicit Platz(std::shared_ptr<Belegung> b) : b_(std::move(b)) { ++b_->offen; }
    ~Platz() {
        if (b_) --b_->offen;
    }
    Platz(Platz&&) noexcept = default;
    Platz(const Platz&) = delete;
    Platz& operator=(const Platz&) = delete;
    Platz& operator=(Platz&&) = delete;

private:
    std::shared_ptr<Belegung> b_;
};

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
// Every handler runs on the connection's strand.
class Sitzung : public std::enable_shared_from_this<Sitzung> {
public:
    Sitzung(tcp::socket socket, std::shared_ptr<const Steuerung> steuerung, Platz platz,
            std::chrono::milliseconds kopf_zeit, std::chrono::milliseconds schritt_zeit)
        : strom_(std::move(socket)), steuerung_(std::move(steuerung)), platz_(std::move(platz)),
          kopf_zeit_(kopf_zeit), schritt_zeit_(schritt_zeit) {}
    Sitzung(const Sitzung&) = delete;
    Sitzung& operator=(const Sitzung&) = delete;

    // Queues the first step on the connection's strand.
    void beginnen() {
        asio::dispatch(strom_.get_executor(), [selbst = shared_from_this()] { selbst->kopf_lesen(); });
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

    void kopf_lesen() {
        leser_.header_limit(ANFRAGE_KOPF_GRENZE);
        // The body's limit is set only once the head has passed the checks: a request without the
        // token is refused as such, whatever length it announces.
        leser_.body_limit(std::numeric_limits<std::uint64_t>::max());
        strom_.expires_after(kopf_zeit_);
        http::async_read_header(strom_, puffer_, leser_,
                                [selbst = shared_from_this()](beast::error_code ec, std::size_t) {
                                    selbst->geschuetzt([&] { selbst->kopf_gelesen(ec); });
                                });
    }

    void kopf_gelesen(beast::error_code ec) {
        // Time out or gone: the stream is closed already, there is nobody to answer.
        if (ec == beast::error::timeout || ec == asio::error::operation_aborted) return;
        if (ec == http::error::header_limit) return senden(grenzfehler(431, "Anfragekopf zu groß."));
        if (ec) return senden(grenzfehler(400, "Keine gültige HTTP-Anfrage."));
        anfrage_ = kopf_von(leser_.get());
        if (auto frueh = steuerung_->vorpruefen(anfrage_)) return senden(*frueh);
        if (anfrage_.methode != "POST") return beantworten();
        leser_.body_limit(KOERPER_GRENZE);
        strom_.expires_after(schritt_zeit_);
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
        // One request per connection: a client that sent another one along learns that it goes unanswered.
        antwort_.set(http::field::connection, "close");
        // The page loads nothing from elsewhere and is never shown inside another site's frame.
        if (a.typ.starts_with("text/html"))
            antwort_.set("Content-Security-Policy",
                         "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; "
                         "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        antwort_.body() = a.koerper;
        antwort_.prepare_payload();
        strom_.expires_after(schritt_zeit_);
        // The connection ends with this answer: a request sent along on it is dropped unread.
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
    Platz platz_;
    std::chrono::milliseconds kopf_zeit_;
    std::chrono::milliseconds schritt_zeit_;
};

}  // namespace

// Members in the order they must go, last first: the threads are joined before the context that
// they run is destroyed, and with it every connection still queued on it.
struct Steuerdienst::Zustand {
    Steuergrenzen grenzen;
    std::shared_ptr<Belegung> eigene = std::make_shared<Belegung>();
    std::shared_ptr<Belegung> fremde = std::make_shared<Belegung>();
    asio::io_context ioc;
    tcp::acceptor lauscher{ioc};
    asio::steady_timer pause{ioc};
    std::shared_ptr<const Steuerung> steuerung;
    std::vector<std::thread> faeden;

    // Only one accept is queued at a time: this handler never runs twice at once.
    void annehmen() {
        lauscher.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) return;
            if (ec) {
                // Out of descriptors and the like: try again in a moment instead of spinning.
                pause.expires_after(std::chrono::milliseconds(50));
                pause.async_wait([this](beast::error_code e) {
                    if (!e) annehmen();
                });
                return;
            }
            aufnehmen(std::move(socket));
            annehmen();
        });
    }

    // The connection with the limits of its class, or closed at once when its class is full.
    void aufnehmen(tcp::socket socket) {
        const auto eigner = gegenseite_eigner(socket.native_handle());
        const bool eigen = eigner && *eigner == ::geteuid();
        const auto& belegung = eigen ? eigene : fremde;
        if (belegung->offen.load() >= belegung->hoechstens) {
            beast::error_code egal;
            socket.close(egal);
            return;
        }
        try {
            std::make_shared<Sitzung>(std::move(socket), steuerung, Platz(belegung),
                                      eigen ? grenzen.kopf_zeit : grenzen.fremd_kopf_zeit, grenzen.schritt_zeit)
                ->beginnen();
        } catch (const std::exception& e) {
            diagnose("?", e.what());  // the connection is dropped
        }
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

Steuerdienst::Steuerdienst(const std::function<Steuerung(int port)>& bauen, Steuergrenzen grenzen)
    : z_(std::make_unique<Zustand>()) {
    z_->grenzen = grenzen;
    z_->eigene->hoechstens = grenzen.eigene_hoechstens;
    z_->fremde->hoechstens = grenzen.fremde_hoechstens;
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
