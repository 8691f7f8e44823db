#include "dictation/fernbefehl.hpp"
#include "dictation/fernleitung.hpp"
#include "dictation/wiederholen.hpp"

#include "basis/ausgabe.hpp"
#include "basis/c_griff.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/mitteilung.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace orvane {
namespace fs = std::filesystem;
using namespace fernleitung;

namespace {

// A client gets this long to send its line.
constexpr int LESEZEIT_MS = 1000;

// An existing file at the socket's place: a socket nobody answers on is left over and goes; a live
// one belongs to another instance; anything else is not ours to remove.
void altlast_raeumen(const fs::path& pfad) {
    struct stat st{};
    if (::lstat(pfad.c_str(), &st) != 0) return;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        throw FernFehler(anfuehren(pfad) + " ist belegt und kein eigener Socket.");
    const Fd probe = steckdose();
    if (verbinden(probe, pfad) == 0) throw FernFehler("Ein anderes Sprechwerk hört schon auf " + anfuehren(pfad) + ".");
    ::unlink(pfad.c_str());
}

}  // namespace

void fernschritt(Hoerzustand& zustand, Fernbefehl befehl) {
    switch (befehl) {
    case Fernbefehl::taste_unten:
        ausloeser_bewegen(zustand, true);
        return;
    case Fernbefehl::taste_oben:
        ausloeser_bewegen(zustand, false);
        return;
    case Fernbefehl::taste_umschalten: {
        // A press and release in toggle mode; paused, the trigger does nothing, as a key does.
        if (zustand.steuerung.ist_pausiert()) return;
        const Schritt schritt = tastenschritt(true, true, false, zustand.steuerung.laeuft());
        zustand.gehalten = false;
        handeln(zustand, schritt.aktion);
        return;
    }
    case Fernbefehl::abbrechen:
        rueckruf(zustand, Ereignisart::taste_unten, {ESC, 0});
        return;
    case Fernbefehl::pause:
        rueckruf(zustand, Ereignisart::taste_unten, {LEER, 0});
        return;
    case Fernbefehl::letzten_einfuegen:
        return;  // answered by the receiver itself, see fernempfang_starten
    }
}

Hoerzustand fern_hoerzustand(Diktatsteuerung& steuerung) {
    Hoerzustand z(Tastenname{}, steuerung);
    z.kuerzelregel = false;
    return z;
}

// ---- receiving end ------------------------------------------------------------------------------

struct Fernempfang::Innen {
    fs::path pfad;
    Auskunft auskunft;
    uid_t erlaubt;
    Fd lauschen;
    Fd halt_lesen, halt_schreiben;

    void bedienen() {
        Fd gast(::accept4(lauschen.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!gast) return;
        ucred wer{};
        socklen_t laenge = sizeof(wer);
        if (::getsockopt(gast.get(), SOL_SOCKET, SO_PEERCRED, &wer, &laenge) != 0 || wer.uid != erlaubt) {
            zeile(format("Fernbefehl abgewiesen: er kam von einem anderen Benutzer (uid %u).",
                         static_cast<unsigned>(wer.uid)));
            return;
        }
        const auto zeile_gelesen = zeile_empfangen(gast.get(), ZEILE_MAX, LESEZEIT_MS);
        const auto befehl = zeile_gelesen ? fernzeile_lesen(*zeile_gelesen) : std::nullopt;
        if (!befehl) {
            zeile("Fernbefehl abgewiesen: unbekannter Befehl.");
            senden_alles(gast.get(), "unbekannt\n");
            return;
        }
        std::string nein = auskunft(*befehl);
        std::replace(nein.begin(), nein.end(), '\n', ' ');
        senden_alles(gast.get(), nein.empty() ? std::string("ok\n") : std::string(NEIN) + nein + "\n");
    }

    void laufen() {
        while (true) {
            std::array<pollfd, 2> p{{{lauschen.get(), POLLIN, 0}, {halt_lesen.get(), POLLIN, 0}}};
            if (::poll(p.data(), p.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents != 0) return;
            if (p[0].revents & POLLIN) bedienen();
        }
    }
};

Fernempfang::Fernempfang(fs::path pfad, Annahme annahme, uid_t erlaubt)
    : Fernempfang(
          std::move(pfad),
          Auskunft([annahme = std::move(annahme)](const Fernzeile& z) {
              annahme(z);
              return std::string();
          }),
          erlaubt) {}

Fernempfang::Fernempfang(fs::path pfad, Auskunft auskunft, uid_t erlaubt)
    : innen_(std::make_unique<Innen>(Innen{std::move(pfad), std::move(auskunft), erlaubt, {}, {}, {}})) {
    Innen& i = *innen_;
    altlast_raeumen(i.pfad);
    const sockaddr_un a = adresse_zu(i.pfad);
    i.lauschen = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!i.lauschen) throw FernFehler(std::string("Kein Socket zu bekommen: ") + std::strerror(errno));
    if (::bind(i.lauschen.get(), reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0)
        throw FernFehler("Kein Socket auf " + anfuehren(i.pfad) + ": " + std::strerror(errno));
    // The folder is private already; the mode keeps the socket private wherever it lies, and the
    // peer check on every connection holds even in the moment before the mode is set.
    if (::chmod(i.pfad.c_str(), 0600) != 0 || ::listen(i.lauschen.get(), 8) != 0) {
        const int fehler = errno;
        ::unlink(i.pfad.c_str());
        throw FernFehler("Kein Socket auf " + anfuehren(i.pfad) + ": " + std::strerror(fehler));
    }
    int enden[2];
    if (::pipe2(enden, O_CLOEXEC) != 0) {
        ::unlink(i.pfad.c_str());
        throw FernFehler(std::string("Keine Pipe zu bekommen: ") + std::strerror(errno));
    }
    i.halt_lesen = Fd(enden[0]);
    i.halt_schreiben = Fd(enden[1]);
    faden_ = std::thread([&i] { i.laufen(); });
}

Fernempfang::~Fernempfang() {
    const char c = 'x';
    [[maybe_unused]] const ssize_t n = ::write(innen_->halt_schreiben.get(), &c, 1);
    if (faden_.joinable()) faden_.join();
    ::unlink(innen_->pfad.c_str());
}

std::unique_ptr<Fernempfang> fernempfang_starten(Diktatsteuerung& steuerung) {
    struct Fernhoerer {
        Hoerzustand zustand;
        Fernfolge folge;
    };
    auto hoerer = std::make_shared<Fernhoerer>(Fernhoerer{fern_hoerzustand(steuerung), {}});
    try {
        const fs::path pfad = fern_pfad();
        auto empfang = std::make_unique<Fernempfang>(
            pfad,
            Fernempfang::Auskunft([hoerer](const Fernzeile& z) {
                // The history is read here, so that the sender learns at once when there is nothing.
                if (z.befehl == Fernbefehl::letzten_einfuegen) {
                    const std::string grund = letzten_einfuegen(std::chrono::milliseconds(0));
                    // From a key binding nobody reads the sender's line: without a terminal, a notification.
                    if (!grund.empty() && !::isatty(1) && !::isatty(2)) mitteilung_zeigen("Nichts einzufügen", grund);
                    return grund;
                }
                im_hauptfaden([hoerer, z] {
                    if (hoerer->folge.annehmen(z)) fernschritt(hoerer->zustand, z.befehl);
                });
                return std::string();
            }),
            ::geteuid());
        zeile("Fernbefehle (sprechwerk --taste-unten, --taste-oben, --taste-umschalten, --abbrechen, --pause, "
              "--letzten-einfuegen) über " + anfuehren(pfad) + ".");
        return empfang;
    } catch (const FernFehler& f) {
        zeile(std::string("Fernbefehle nicht verfügbar: ") + f.what());
        return nullptr;
    }
}

}  // namespace orvane
