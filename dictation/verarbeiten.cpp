#include "dictation/verarbeiten.hpp"

#include "basis/ausgabe.hpp"
#include "basis/konfig.hpp"
#include "calibration/kalibrierung.hpp"
#include "delivery/einfuegen.hpp"
#include "dictation/stille.hpp"
#include "feedback/overlay.hpp"
#include "feedback/ton.hpp"
#include "ledger/gespart.hpp"
#include "ledger/probediktat.hpp"
#include "ledger/verbrauch.hpp"
#include "ledger/verlauf.hpp"
#include "pending/unerledigt.hpp"
#include "plattform/hauptschleife.hpp"
#include "service/dienst.hpp"
#include "service/leitung.hpp"
#include "service/openai.hpp"
#include "system/stoerung.hpp"

#include <map>
#include <mutex>

namespace orvane {
namespace fs = std::filesystem;

namespace {

void abschliessen(Sprechwerk& werk, const fs::path& pfad, long lauf, bool erledigt, const std::string& grund) {
    const Modus jetzt = werk.overlay->modus.load();
    // A word in the pill stays for its own time; anything else goes now.
    if (jetzt != Modus::kopiert && jetzt != Modus::fehler && jetzt != Modus::nichts) werk._melden(Modus::keiner, lauf);
    std::error_code ec;
    if (!fs::exists(pfad, ec)) return;
    if (erledigt) {
        aufnahme_loeschen(pfad);
        return;
    }
    if (auto neu = beiseite(pfad, grund)) zeile("Aufnahme aufgehoben: " + neu->filename().string());
}

// A service may quote the key it refused in its message: the key goes nowhere, neither into the
// log line nor beside the recording, onto the page or into a notification.
std::string ohne_schluessel(std::string grund) {
    const std::string schluessel = getrimmt(konfig_text(konfig(), "server_token"));
    return schluessel.size() >= 4 ? ohne_geheimnis(std::move(grund), schluessel) : grund;
}

// A failure the user must act on: the latest on the page, and a notification without a terminal.
// A refused access is named as such; under the Orvane service it also ends the recording.
void fehlschlag_melden(const std::string& grund, bool erledigt, int status = 0) {
    const bool zugang = status == 401 || status == 403;
    stoerung_melden(zugang ? Stoerungsart::zugang_abgelehnt : Stoerungsart::aufgehoben, grund, !erledigt);
}

// The recordings whose workers run, each with whether its worker has begun to deliver. Once the
// service ends, no worker begins: the end of the process would cut it off halfway.
struct Unterwegs {
    std::mutex m;
    std::map<fs::path, bool> liefert;
    bool endet = false;
};

Unterwegs& unterwegs() {
    static Unterwegs u;
    return u;
}

// Holds a recording in the list for as long as its worker runs; a recording whose worker was
// refused its delivery stays there for the end of the service to keep.
class Angemeldet {
public:
    explicit Angemeldet(fs::path pfad) : pfad_(std::move(pfad)) {
        std::lock_guard lock(unterwegs().m);
        unterwegs().liefert.emplace(pfad_, false);
    }
    ~Angemeldet() {
        std::lock_guard lock(unterwegs().m);
        auto it = unterwegs().liefert.find(pfad_);
        if (it != unterwegs().liefert.end() && (it->second || !unterwegs().endet)) unterwegs().liefert.erase(it);
    }
    Angemeldet(const Angemeldet&) = delete;
    Angemeldet& operator=(const Angemeldet&) = delete;
    // Whether the worker may deliver: false once the service ends before it began.
    bool liefern() {
        std::lock_guard lock(unterwegs().m);
        bool& begonnen = unterwegs().liefert[pfad_];
        if (!begonnen && unterwegs().endet) return false;
        begonnen = true;
        return true;
    }

private:
    fs::path pfad_;
};

bool niemand_liefert() {
    std::lock_guard lock(unterwegs().m);
    for (const auto& [pfad, begonnen] : unterwegs().liefert)
        if (begonnen) return false;
    return true;
}

// Adds what trimming saved to its running sum once the service has answered, when the dictation
// is over: the file write stays off the way from the answer to the text.
class GespartBuchen {
public:
    explicit GespartBuchen(double sekunden) : sekunden_(sekunden) {}
    GespartBuchen(const GespartBuchen&) = delete;
    GespartBuchen& operator=(const GespartBuchen&) = delete;
    ~GespartBuchen() {
        try {
            gespart_merken(sekunden_);
        } catch (...) {
            // the sum is a convenience; it never takes a dictation down
        }
    }

private:
    double sekunden_;
};

}  // namespace

std::optional<double> anzeige_nachmessen(const std::vector<double>& rohwerte) {
    const auto neu = nachmessen(rohwerte, konfig_zahl(konfig(), "empfindlichkeit"));
    if (!neu || konfig_aendern("empfindlichkeit", *neu).empty()) return std::nullopt;
    return neu;
}

void _verarbeiten(Sprechwerk& werk, const fs::path& pfad, long lauf, std::vector<double> rohwerte,
                  std::optional<std::chrono::steady_clock::time_point> losgelassen) {
    Angemeldet angemeldet(pfad);
    // A recording whose file broke off early: its text is never a plain success.
    const std::optional<std::string> luecke = unvollstaendig_nehmen(pfad);
    bool erledigt = false;
    std::string grund;     // why the recording is kept
    bool text_da = false;  // the service's text came back and is kept beside the recording
    try {
        // Best effort: a setting that cannot be saved (a full disk) never holds up the delivery.
        try {
            if (auto neu = anzeige_nachmessen(rohwerte))
                zeile(format("Anzeige nachgemessen: Empfindlichkeit %+.1f dB", *neu));
        } catch (const std::exception& e) {
            zeile(std::string("Anzeige nicht nachgemessen: ") + e.what());
        }
        const Wert k = konfig();
        const auto beginn = losgelassen.value_or(std::chrono::steady_clock::now());
        Zuschnitt z = zuschneiden_wenn(pfad, konfig_wahr(k, "stille_kuerzen"));
        if (!z.hinweis.empty()) zeile(z.hinweis);
        // A silent recording is not sent: no request, no charge, nothing kept.
        Diktat d = z.still ? Diktat{}
                           : ueber_server(z.senden, konfig_text(k, "server"), konfig_text(k, "server_token"),
                                          konfig_wahr(k, "aufraeumen"), konfig_text(k, "stil"),
                                          konfig_sprache(k));
        const GespartBuchen gespart(z.gespart);
        const double wartezeit = std::chrono::duration<double>(std::chrono::steady_clock::now() - beginn).count();
        if (z.still) {
            zeile("Nichts gehört — nur Stille, nichts gesendet.");
            werk._melden(Modus::nichts, lauf);
            ton("Basso");
            erledigt = true;
        } else if (d.text.empty()) {
            // Kept for a second try; what the service billed for it is in the ledger all the same.
            if (leer_berechnet(k, d)) notiere(d.sekunden, d.nutzung, 0, wartezeit, d.dienst_sek);
            zeile("Kein Text erkannt — die Aufnahme bleibt für sprechwerk --nachreichen.");
            probediktat().scheitern("Kein Text erkannt. Halte die Taste, sprich ein paar Wörter und lass dann los.");
            werk._melden(Modus::nichts, lauf);
            ton("Basso");
            grund = "Kein Text erkannt.";
            stoerung_melden(Stoerungsart::nichts_erkannt, "", true);
        } else {
            // The service has billed the text. It is kept beside the recording and its ledger line
            // written at once, before the paste: a recording left by a failed paste or the end of
            // the process (a kill included) then goes pending with its text, and --nachreichen
            // prints it without sending and billing it again.
            text_behalten(pfad, d.text);
            std::exception_ptr buchfehler;
            try {
                notiere(d.sekunden, d.nutzung, static_cast<long long>(woerter_zaehlen(d.text)), wartezeit,
                        d.dienst_sek);
            } catch (...) {
                buchfehler = std::current_exception();
            }
            if (!angemeldet.liefern()) return;
            text_da = true;
            if (probediktat().abgeben(d.text)) {
                // The settings page waits for a trial dictation: the text is shown there, not pasted.
                werk._melden(Modus::keiner, lauf);
                ton("Pop");
                verlauf_notieren(d.text, Ablage::seite);
                stoerung_vorbei();
            } else if (einfuegen(d.text)) {
                werk._melden(Modus::keiner, lauf);
                ton("Pop");
                verlauf_notieren(d.text, Ablage::eingefuegt);
                stoerung_vorbei();
            } else {
                werk._melden(Modus::kopiert, lauf);
                ton("Tink");
                verlauf_notieren(d.text, Ablage::kopiert);
                stoerung_melden(Stoerungsart::nur_zwischenablage, "", false);
            }
            erledigt = true;
            if (luecke) {
                zeile(*luecke + " Der Text enthält nur diesen Teil.");
                werk._melden(Modus::fehler, lauf);
                ton("Basso");
                stoerung_melden(Stoerungsart::unvollstaendig, *luecke, false);
            }
            if (buchfehler) std::rethrow_exception(buchfehler);
            if (auto offen = offene_aufnahmen(); !offen.empty())
                zeile(format("Es liegen %zu Aufnahmen von früher bereit: sprechwerk --nachreichen", offen.size()));
        }
    } catch (const Abgebrochen&) {
        return;  // the program ends: the end of the service keeps the recording
    } catch (const HttpFehler& e) {
        grund = ohne_schluessel(e.what());
        zeile(grund);
        probediktat().scheitern(grund);
        // The Orvane service means "never" by these; for other services a mistyped key or a
        // proxy's body limit can be mended, and --nachreichen then delivers.
        erledigt = (e.status == 401 || e.status == 413) && !openai_gewaehlt(konfig());
        werk._melden(Modus::fehler, lauf);
        ton("Basso");
        fehlschlag_melden(grund, erledigt, e.status);
    } catch (const std::exception& e) {
        const std::string zeile_ohne = ohne_schluessel(std::string("Fehler: ") + e.what());
        zeile(zeile_ohne);
        probediktat().scheitern(zeile_ohne);
        werk._melden(Modus::fehler, lauf);
        ton("Basso");
        // After the delivery only the ledger can fail: the text is where it belongs.
        if (!erledigt) {
            grund = ohne_schluessel(text_da ? std::string("Der Text kam an, ließ sich aber nicht einfügen (") +
                                                  e.what() + ")."
                                            : std::string(e.what()));
            fehlschlag_melden(grund, false);
        }
    } catch (...) {
        zeile("Fehler: unbekannter Fehler");
        werk._melden(Modus::fehler, lauf);
        ton("Basso");
        grund = "unbekannter Fehler";
        if (!erledigt) fehlschlag_melden(grund, false);
    }
    if (!angemeldet.liefern()) return;
    if (luecke && !erledigt) grund = *luecke + " " + grund;
    try {
        abschliessen(werk, pfad, lauf, erledigt, grund);
    } catch (const std::exception& e) {
        zeile(std::string("Fehler: ") + e.what());
    }
}

void verarbeitung_beenden() {
    {
        std::lock_guard lock(unterwegs().m);
        unterwegs().endet = true;
    }
    // A paste needs the main loop (clipboard, focus): it runs while the deliveries finish.
    const auto grenze = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!niemand_liefert() && std::chrono::steady_clock::now() < grenze)
        hauptschleife_pumpen(std::chrono::milliseconds(5));
    // What is left would be deleted by the next start: a delivery stuck past the limit has most
    // likely not reached the field, so it is kept as well (at worst a text comes twice).
    std::vector<fs::path> offen;
    {
        std::lock_guard lock(unterwegs().m);
        for (const auto& eintrag : unterwegs().liefert) offen.push_back(eintrag.first);
    }
    std::error_code ec;
    for (const fs::path& pfad : offen)
        if (fs::exists(pfad, ec))
            if (auto neu = beiseite(pfad, "Orvane wurde beendet, bevor der Text ankam."))
                zeile("Aufnahme aufgehoben: " + neu->filename().string());
}

void verarbeitung_anschliessen(Sprechwerk& werk) {
    werk._verarbeiten = [&werk](fs::path pfad, long lauf, std::vector<double> rohwerte,
                                std::chrono::steady_clock::time_point losgelassen) {
        _verarbeiten(werk, pfad, lauf, std::move(rohwerte), losgelassen);
    };
}

}  // namespace orvane
