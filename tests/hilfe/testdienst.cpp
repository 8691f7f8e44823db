#include "tests/hilfe/testdienst.hpp"

#include "tests/hilfe/umgebung.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

struct Zertifikate {
    fs::path ordner, ca, schluessel, kette;
};

void openssl(const std::vector<std::string>& argumente) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), argumente.begin(), argumente.end());
    Lauf l = ausfuehren(argv, 60);
    if (l.status != 0) throw std::runtime_error("openssl: " + l.fehler);
}

// A CA and a server certificate for "localhost" signed by it; removed at exit.
const Zertifikate& zertifikate() {
    static const Zertifikate z = [] {
        std::string muster = (harness_temp() / "orvane-test-ca-XXXXXX").string();
        if (!::mkdtemp(muster.data())) throw std::runtime_error("mkdtemp");
        Zertifikate z{muster, fs::path(muster) / "ca.pem", fs::path(muster) / "dienst.key",
                      fs::path(muster) / "dienst.pem"};
        const auto o = z.ordner;
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        auto a = std::vector<std::string>{"req", "-x509"};
        a.insert(a.end(), ec.begin(), ec.end());
        a.insert(a.end(), {"-keyout", (o / "ca.key").string(), "-out", z.ca.string(), "-days", "2", "-subj",
                           "/CN=Orvane Test-CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                           "keyUsage=critical,keyCertSign,cRLSign"});
        openssl(a);
        a = {"req"};
        a.insert(a.end(), ec.begin(), ec.end());
        a.insert(a.end(), {"-keyout", z.schluessel.string(), "-out", (o / "dienst.csr").string(), "-subj", "/CN=localhost"});
        openssl(a);
        datei_schreiben(o / "ext.cnf",
                        "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                        "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
        openssl({"x509", "-req", "-in", (o / "dienst.csr").string(), "-CA", z.ca.string(), "-CAkey",
                 (o / "ca.key").string(), "-CAcreateserial", "-out", z.kette.string(), "-days", "2", "-extfile",
                 (o / "ext.cnf").string()});
        std::atexit([] {
            std::error_code f;
            fs::remove_all(zertifikate().ordner, f);
        });
        return z;
    }();
    return z;
}

const char* standard_grund(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 413: return "Payload Too Large";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Unknown";
    }
}

std::string klein(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

void zuruecksetzen(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

}  // namespace

std::string Aufgezeichnet::kopf_wert(const std::string& name) const {
    for (const auto& [n, w] : kopf)
        if (klein(n) == klein(name)) return w;
    return "";
}

struct Testdienst::Innen {
    Art art;
    int lauscher = -1;
    SSL_CTX* kontext = nullptr;
    std::atomic<bool> halt{false};
    mutable std::mutex schloss;
    mutable std::condition_variable geaendert;
    std::deque<Schritt> folge;
    Schritt sonst;
    std::vector<Aufgezeichnet> anfragen;
    std::set<int> offen;  // open connection sockets, shut down at the end
    int verbindungen = 0, beendet = 0, handshake_fehler = 0, verlassen = 0;
    std::size_t gestroemt = 0;
    std::thread annehmer;
    std::vector<std::thread> arbeiter;

    // Reads or writes through TLS or the plain socket.
    struct Kanal {
        int fd;
        SSL* ssl;
        long lesen(char* p, std::size_t n) {
            if (ssl) {
                const int r = SSL_read(ssl, p, static_cast<int>(n));
                return r > 0 ? r : (SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
            }
            return ::recv(fd, p, n, 0);
        }
        bool schreiben(const std::string& s) {
            std::size_t weg = 0;
            while (weg < s.size()) {
                const long r = ssl ? SSL_write(ssl, s.data() + weg, static_cast<int>(s.size() - weg))
                                   : ::send(fd, s.data() + weg, s.size() - weg, MSG_NOSIGNAL);
                if (r <= 0) return false;
                weg += static_cast<std::size_t>(r);
            }
            return true;
        }
    };

    bool stroemen(Kanal& k, const Schritt& s);

    bool schlafen(double sekunden) {
        std::unique_lock lock(schloss);
        return !geaendert.wait_for(lock, std::chrono::duration<double>(sekunden), [&] { return halt.load(); });
    }

    void annehmen() {
        for (;;) {
            const int fd = ::accept4(lauscher, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (halt) return;
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            std::lock_guard lock(schloss);
            if (halt) {
                ::close(fd);
                return;
            }
            offen.insert(fd);
            arbeiter.emplace_back([this, fd] { bedienen(fd); });
        }
    }

    void bedienen(int fd) {
        SSL* ssl = nullptr;
        int nummer = 0;
        bool abgesetzt = false;
        if (kontext) {
            ssl = SSL_new(kontext);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                std::lock_guard lock(schloss);
                ++handshake_fehler;
                abgesetzt = true;
            }
        }
        if (!abgesetzt) {
            std::lock_guard lock(schloss);
            nummer = ++verbindungen;
            geaendert.notify_all();
        }
        if (!abgesetzt) {
            const char* name = ssl ? SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
            abgesetzt = gespraech(Kanal{fd, ssl}, fd, nummer, name ? name : "");
        }
        {
            std::lock_guard lock(schloss);
            offen.erase(fd);
        }
        if (ssl) SSL_free(ssl);
        ::close(fd);
        // Counted once the socket is closed: a test waiting for it finds the reset or the end sent.
        std::lock_guard lock(schloss);
        ++beendet;
        geaendert.notify_all();
    }

    // One request on the connection, handled as the script says. Answers whether the socket was
    // already reset.
    bool gespraech(Kanal k, int fd, int nummer, const std::string& sni) {
        // A break before the request line is decided when the connection comes, not by its head.
        std::optional<double> vorher_brechen;
        {
            std::lock_guard lock(schloss);
            if (!folge.empty() && folge.front().art == Schritt::Art::vor_der_zeile) {
                vorher_brechen = folge.front().verzoegerung;
                folge.pop_front();
            }
        }
        if (vorher_brechen) {
            pollfd p{fd, POLLIN, 0};
            if (*vorher_brechen > 0) ::poll(&p, 1, static_cast<int>(*vorher_brechen * 1000));
            zuruecksetzen(fd);
            return true;
        }
        std::string puffer;
        char block[65536];
        std::size_t kopfende;
        while ((kopfende = puffer.find("\r\n\r\n")) == std::string::npos) {
            const long n = k.lesen(block, sizeof block);
            if (n <= 0) return false;  // closed by the client before any request
            puffer.append(block, static_cast<std::size_t>(n));
        }
        Aufgezeichnet a;
        a.verbindung = nummer;
        a.sni = sni;
        const auto zeilenende = puffer.find("\r\n");
        a.zeile = puffer.substr(0, zeilenende);
        a.kopf_roh = kopfende > zeilenende ? puffer.substr(zeilenende + 2, kopfende - zeilenende - 2) : "";
        std::size_t laenge = 0;
        for (std::size_t pos = 0; pos < a.kopf_roh.size();) {
            auto ende = a.kopf_roh.find("\r\n", pos);
            if (ende == std::string::npos) ende = a.kopf_roh.size();
            const std::string z = a.kopf_roh.substr(pos, ende - pos);
            const auto dp = z.find(':');
            std::string wert = dp == std::string::npos ? "" : z.substr(dp + 1);
            wert.erase(0, wert.find_first_not_of(' '));
            a.kopf.emplace_back(z.substr(0, dp), wert);
            if (klein(z.substr(0, dp)) == "content-length") laenge = std::stoul(wert);
            pos = ende + 2;
        }
        a.koerper = puffer.substr(kopfende + 4);
        Schritt s;
        {
            std::lock_guard lock(schloss);
            if (!folge.empty()) {
                s = folge.front();
                folge.pop_front();
            } else
                s = sonst;
        }
        auto ablegen = [&] {
            a.ende = std::chrono::steady_clock::now();
            a.ganz = a.koerper.size() >= laenge;
            std::lock_guard lock(schloss);
            anfragen.push_back(std::move(a));
            geaendert.notify_all();
        };
        if (s.art == Schritt::Art::abbrechen_beim_empfang || s.art == Schritt::Art::stocken) {
            ablegen();
            if (s.art == Schritt::Art::stocken) schlafen(s.verzoegerung);
            zuruecksetzen(fd);
            return true;
        }
        a.koerper.reserve(std::min<std::size_t>(laenge, 64u << 20));
        while (a.koerper.size() < laenge) {
            const long n = k.lesen(block, std::min(sizeof block, laenge - a.koerper.size()));
            if (n <= 0) break;
            a.koerper.append(block, static_cast<std::size_t>(n));
        }
        ablegen();
        if (s.art == Schritt::Art::zuruecksetzen) {
            zuruecksetzen(fd);
            return true;
        }
        if (s.art == Schritt::Art::schliessen) return false;
        if (s.art != Schritt::Art::traeufeln && s.verzoegerung > 0 && !schlafen(s.verzoegerung)) return false;
        for (const auto& vorab : s.vorab)
            if (!k.schreiben(vorab)) return false;
        const bool eigener_typ = std::any_of(s.kopf.begin(), s.kopf.end(), [](const auto& feld) {
            return strcasecmp(feld.first.c_str(), "Content-Type") == 0;
        });
        std::string antwort = "HTTP/1.1 " + std::to_string(s.status) + " " +
                              (s.grund.empty() ? standard_grund(s.status) : s.grund) + "\r\n" +
                              (eigener_typ ? "" : "Content-Type: application/json\r\n");
        if (s.art == Schritt::Art::endlos) antwort += "Transfer-Encoding: chunked\r\n";
        else if (!s.ohne_laenge) antwort += "Content-Length: " + std::to_string(s.koerper.size()) + "\r\n";
        antwort += "Connection: close\r\n";
        for (const auto& [n, w] : s.kopf) antwort += n + ": " + w + "\r\n";
        antwort += "\r\n";
        if (s.art == Schritt::Art::endlos || s.art == Schritt::Art::traeufeln) {
            if (!k.schreiben(antwort)) return false;
            return stroemen(k, s);
        }
        if (s.art == Schritt::Art::abbrechen_beim_antworten) {
            // Cut mid-body: what came is less than the Content-Length promised.
            k.schreiben(antwort + s.koerper.substr(0, s.koerper.size() / 2));
            return false;
        }
        antwort += s.koerper;
        if (!k.schreiben(antwort)) return false;
        // The end of the connection ends the body; closing without TLS close_notify on purpose.
        if (s.ohne_laenge) return false;
        // Wait for the client to close its end.
        while (k.lesen(block, sizeof block) > 0) {
        }
        return false;
    }
};

// The body of an `endlos` or `traeufeln` answer, until it ends or the client leaves.
bool Testdienst::Innen::stroemen(Kanal& k, const Schritt& s) {
    const std::string block = s.art == Schritt::Art::endlos ? std::string(65536, 'a') : "";
    const std::string chunk = block.empty() ? "" : "10000\r\n" + block + "\r\n";
    if (s.art == Schritt::Art::endlos && !k.schreiben("6\r\n{\"a\":\"\r\n")) return false;
    for (std::size_t i = 0; s.art == Schritt::Art::endlos || i < s.koerper.size(); ++i) {
        if (s.art == Schritt::Art::traeufeln && !schlafen(s.verzoegerung)) return false;
        const bool ok = s.art == Schritt::Art::endlos ? k.schreiben(chunk) : k.schreiben(s.koerper.substr(i, 1));
        std::lock_guard lock(schloss);
        if (!ok) {
            ++verlassen;
            return false;
        }
        gestroemt += s.art == Schritt::Art::endlos ? block.size() : 1;
        if (halt) return false;
    }
    char rest[4096];
    while (k.lesen(rest, sizeof rest) > 0) {
    }
    return false;
}

Testdienst::Testdienst(Art art) : innen_(std::make_unique<Innen>()) {
    std::signal(SIGPIPE, SIG_IGN);  // answers to clients that are gone must not end the test
    innen_->art = art;
    if (art == Art::https) {
        const auto& z = zertifikate();
        innen_->kontext = SSL_CTX_new(TLS_server_method());
        if (!innen_->kontext || SSL_CTX_use_certificate_chain_file(innen_->kontext, z.kette.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(innen_->kontext, z.schluessel.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("Testdienst: TLS-Kontext");
    }
    innen_->lauscher = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    if (::bind(innen_->lauscher, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(innen_->lauscher, 64) != 0 ||
        ::getsockname(innen_->lauscher, reinterpret_cast<sockaddr*>(&a), &l) != 0)
        throw std::runtime_error("Testdienst: Lauscher");
    port_ = ntohs(a.sin_port);
    innen_->annehmer = std::thread([i = innen_.get()] { i->annehmen(); });
}

Testdienst::~Testdienst() {
    {
        std::lock_guard lock(innen_->schloss);
        innen_->halt = true;
        for (int fd : innen_->offen) ::shutdown(fd, SHUT_RDWR);
        innen_->geaendert.notify_all();
    }
    ::shutdown(innen_->lauscher, SHUT_RDWR);
    innen_->annehmer.join();
    for (auto& t : innen_->arbeiter) t.join();
    ::close(innen_->lauscher);
    if (innen_->kontext) SSL_CTX_free(innen_->kontext);
}

std::string Testdienst::adresse() const {
    return (innen_->art == Art::https ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

void Testdienst::folge(std::vector<Schritt> schritte) {
    std::lock_guard lock(innen_->schloss);
    innen_->folge.assign(schritte.begin(), schritte.end());
}

void Testdienst::sonst(Schritt schritt) {
    std::lock_guard lock(innen_->schloss);
    innen_->sonst = std::move(schritt);
}

std::vector<Aufgezeichnet> Testdienst::anfragen() const {
    std::lock_guard lock(innen_->schloss);
    return innen_->anfragen;
}

Aufgezeichnet Testdienst::letzte() const {
    std::lock_guard lock(innen_->schloss);
    if (innen_->anfragen.empty()) throw std::runtime_error("Testdienst: noch keine Anfrage");
    return innen_->anfragen.back();
}

int Testdienst::verbindungen() const {
    std::lock_guard lock(innen_->schloss);
    return innen_->verbindungen;
}

int Testdienst::beendet() const {
    std::lock_guard lock(innen_->schloss);
    return innen_->beendet;
}

std::size_t Testdienst::gestroemt() const {
    std::lock_guard lock(innen_->schloss);
    return innen_->gestroemt;
}

int Testdienst::verlassen() const {
    std::lock_guard lock(innen_->schloss);
    return innen_->verlassen;
}

int Testdienst::handshake_fehler() const {
    std::lock_guard lock(innen_->schloss);
    return innen_->handshake_fehler;
}

bool Testdienst::warten_auf_verbindungen(int n, double sekunden) const {
    std::unique_lock lock(innen_->schloss);
    return innen_->geaendert.wait_for(lock, std::chrono::duration<double>(sekunden),
                                      [&] { return innen_->verbindungen >= n; });
}

bool Testdienst::warten_auf_beendet(int n, double sekunden) const {
    std::unique_lock lock(innen_->schloss);
    return innen_->geaendert.wait_for(lock, std::chrono::duration<double>(sekunden),
                                      [&] { return innen_->beendet >= n; });
}

fs::path Testdienst::ca_datei() { return zertifikate().ca; }

std::vector<Teil> mehrteil_zerlegen(const std::string& content_type, const std::string& koerper) {
    const std::string vorne = "multipart/form-data; boundary=";
    if (content_type.rfind(vorne, 0) != 0) throw std::runtime_error("kein multipart/form-data: " + content_type);
    const std::string grenze = content_type.substr(vorne.size());
    if (grenze.empty() || grenze.size() > 70 || grenze.find_first_of(" \"\r\n") != std::string::npos)
        throw std::runtime_error("ungültige Grenze: " + grenze);
    const std::string trenner = "\r\n--" + grenze;
    if (koerper.rfind("--" + grenze + "\r\n", 0) != 0) throw std::runtime_error("Körper beginnt nicht mit der Grenze");
    std::vector<Teil> teile;
    std::size_t p = grenze.size() + 4;
    for (;;) {
        const auto kopfende = koerper.find("\r\n\r\n", p);
        if (kopfende == std::string::npos) throw std::runtime_error("Teil ohne Kopfende");
        Teil t;
        std::vector<std::string> zeilen;
        for (std::size_t z = p; z < kopfende + 2;) {
            const auto e = koerper.find("\r\n", z);
            zeilen.push_back(koerper.substr(z, e - z));
            z = e + 2;
        }
        const std::string cd = "Content-Disposition: form-data; name=\"";
        if (zeilen.empty() || zeilen[0].rfind(cd, 0) != 0) throw std::runtime_error("Teil ohne form-data: " + zeilen.at(0));
        std::string rest = zeilen[0].substr(cd.size());
        const auto zu = rest.find('"');
        if (zu == std::string::npos || zu == 0) throw std::runtime_error("Name ohne Ende");
        t.name = rest.substr(0, zu);
        rest = rest.substr(zu + 1);
        if (!rest.empty()) {
            const std::string fn = "; filename=\"";
            if (rest.rfind(fn, 0) != 0 || rest.back() != '"' || rest.size() < fn.size() + 2)
                throw std::runtime_error("ungültiger Dateiname: " + rest);
            t.dateiname = rest.substr(fn.size(), rest.size() - fn.size() - 1);
            if (zeilen.size() != 2 || zeilen[1].rfind("Content-Type: ", 0) != 0)
                throw std::runtime_error("Dateiteil ohne Content-Type");
            t.typ = zeilen[1].substr(14);
        } else if (zeilen.size() != 1) {
            throw std::runtime_error("Feld mit weiteren Kopfzeilen: " + t.name);
        }
        const auto ende = koerper.find(trenner, kopfende + 4);
        if (ende == std::string::npos) throw std::runtime_error("Teil ohne Grenze danach: " + t.name);
        t.inhalt = koerper.substr(kopfende + 4, ende - kopfende - 4);
        teile.push_back(std::move(t));
        p = ende + trenner.size();
        if (koerper.compare(p, 4, "--\r\n") == 0) {
            if (p + 4 != koerper.size()) throw std::runtime_error("Bytes nach der Schlussgrenze");
            return teile;
        }
        if (koerper.compare(p, 2, "\r\n") != 0) throw std::runtime_error("Grenze ohne CRLF");
        p += 2;
    }
}

fs::path sprachaufnahme(const std::string& text, const fs::path& ziel) {
    const fs::path aufnahme = gelagert("ffmpeg aac 16000 mono\n" + text, ".m4a", [&](const fs::path& datei) {
        // A folder of its own for the speech: test processes running side by side count alike.
        std::string muster = (harness_temp() / "orvane-sprache-XXXXXX").string();
        if (!::mkdtemp(muster.data())) throw std::runtime_error("mkdtemp");
        const fs::path wav = sprache_wav(text, muster);
        Lauf l = ausfuehren({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav.string(), "-ac", "1",
                             "-ar", "16000", "-c:a", "aac", datei.string()},
                            60);
        std::error_code ec;
        fs::remove_all(muster, ec);
        if (l.status != 0) throw std::runtime_error("ffmpeg: " + l.fehler);
    });
    fs::copy_file(aufnahme, ziel, fs::copy_options::overwrite_existing);
    return ziel;
}

}  // namespace orvane::test
