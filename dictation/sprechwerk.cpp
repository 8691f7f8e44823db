#include "dictation/sprechwerk.hpp"

#include "dictation/nebenher.hpp"
#include "dictation/stille.hpp"

#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "feedback/overlay.hpp"
#include "feedback/ton.hpp"
#include "pending/unerledigt.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/pillenfenster.hpp"
#include "service/leitung.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace orvane {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view ENDUNG = ".m4a";

void loeschen_falls_da(const std::optional<fs::path>& p) {
    std::error_code ec;
    if (p) fs::remove(*p, ec);
}

// The keyboard callback's sounds start on the helper thread, in the order asked for.
void klingen(std::string name) {
    nebenher([name = std::move(name)] { ton(name); });
}

bool ist_abgebrochener_zwischenstand(const std::string& name) { return name.starts_with(".") && name.ends_with(".neu"); }

// One recording an earlier run left behind: kept pending, deleted, or left for the next start.
void rest_aufheben(const fs::path& aufnahme) {
    const std::string name = aufnahme.filename().string();
    const AufnahmeFertig f = aufnahme_fertigen(aufnahme);
    if (f.art == AufnahmeFertig::Art::unschreibbar) {
        zeile(format("Aufnahme %s bleibt bis zum nächsten Start liegen (%s).", name.c_str(), f.fehler.c_str()));
        return;
    }
    // What reached the disk before a kill is kept, however short: the recording itself was longer.
    if (f.art == AufnahmeFertig::Art::unlesbar || f.sekunden <= 0.0) {
        try {
            aufnahme_loeschen(aufnahme);
        } catch (const std::exception&) {
            // what cannot be deleted is met again at the next start
        }
        return;
    }
    if (auto neu = beiseite(aufnahme, "Orvane endete, bevor die Aufnahme zugestellt war."))
        zeile("Aufnahme aufgehoben: " + neu->filename().string());
}

struct Unvollstaendige {
    std::mutex m;
    std::map<fs::path, std::string> saetze;
};

Unvollstaendige& unvollstaendige() {
    static Unvollstaendige u;
    return u;
}

std::string sekunden_text(double s) {
    std::string t = format("%.1f", s);
    std::replace(t.begin(), t.end(), '.', ',');
    return t;
}

}  // namespace

void unvollstaendig_merken(const fs::path& aufnahme, std::string satz) {
    std::lock_guard lock(unvollstaendige().m);
    unvollstaendige().saetze[aufnahme] = std::move(satz);
}

std::optional<std::string> unvollstaendig_nehmen(const fs::path& aufnahme) {
    std::lock_guard lock(unvollstaendige().m);
    auto it = unvollstaendige().saetze.find(aufnahme);
    if (it == unvollstaendige().saetze.end()) return std::nullopt;
    std::string satz = std::move(it->second);
    unvollstaendige().saetze.erase(it);
    return satz;
}

fs::path aufnahme_pfad(std::string_view vorsilbe) {
    auto jetzt = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return AUFNAHMEN() / format("%s%lld.m4a", std::string(vorsilbe).c_str(), static_cast<long long>(jetzt.count()));
}

void aufnahmeordner_anlegen() {
    const fs::path ordner = AUFNAHMEN();
    try {
        privater_ordner(ordner.parent_path());
        privater_ordner(ordner);
    } catch (const std::exception&) {
        // the recorder names the folder it cannot write into
    }
}

std::string startfehler_zeile(const Recorder& recorder) {
    const std::string grund = recorder.startfehler();
    return grund.empty() ? "Aufnahme startet nicht — Mikrofon freigegeben?" : "Aufnahme startet nicht: " + grund;
}

std::string gewaehltes_mikrofon() { return getrimmt(konfig_text(konfig(), "mikrofon")); }

void ersatz_melden(const Recorder& recorder, const std::string& quelle) {
    if (recorder.quelle_ersetzt())
        zeile("Das gewählte Mikrofon „" + quelle + "\" ist nicht da — die Aufnahme kommt vom Standard-Eingang.");
}

std::unique_ptr<Recorder> recorder_starten(const fs::path& pfad) {
    if (pfad.parent_path() == AUFNAHMEN()) aufnahmeordner_anlegen();
    const std::string quelle = gewaehltes_mikrofon();
    auto angelegt = recorder_anlegen(pfad, AUFNAHME_EINSTELLUNGEN, quelle);
    if (!angelegt.recorder) {
        zeile("Aufnahme startet nicht: " + angelegt.fehler);
        return nullptr;
    }
    angelegt.recorder->setMeteringEnabled(true);
    if (!angelegt.recorder->record()) {
        zeile(startfehler_zeile(*angelegt.recorder));
        return nullptr;
    }
    ersatz_melden(*angelegt.recorder, quelle);
    return std::move(angelegt.recorder);
}

// The workers under way, counted by the workers themselves.
struct Sprechwerk::Arbeiten {
    std::mutex m;
    std::condition_variable fertig;
    int laufen = 0;
};

Sprechwerk::Sprechwerk() : _recorder_anlegen(recorder_starten), arbeiten_(std::make_shared<Arbeiten>()) {
    nebenher_bereiten();
    overlay = std::make_shared<Overlay>([this] { return pegel(); });
}

Sprechwerk::Sprechwerk(std::unique_ptr<Pillenfenster> fenster)
    : _recorder_anlegen(recorder_starten), arbeiten_(std::make_shared<Arbeiten>()) {
    nebenher_bereiten();
    overlay = std::make_shared<Overlay>([this] { return pegel(); }, std::move(fenster));
}

Sprechwerk::~Sprechwerk() = default;

double Sprechwerk::pegel() {
    if (!recorder) return -160.0;
    recorder->updateMeters();
    return recorder->averagePowerForChannel(0);
}

void Sprechwerk::start() {
    pfad = aufnahme_pfad(vorsilbe);
    auto neu = _recorder_anlegen(*pfad);
    if (!neu) {
        klingen("Basso");
        return;
    }
    ++lauf;
    recorder = std::move(neu);
    // A file that cannot take more (a full disk) ends the recording at once, not at the release.
    if (auto selbst = weak_from_this(); !selbst.expired())
        recorder->bei_schreibabbruch([selbst, n = lauf.load()] {
            im_hauptfaden([selbst, n] {
                if (auto s = selbst.lock()) s->_schreibabbruch(n);
            });
        });
    overlay->zeigen();
    // Starting the player and the pre-warming thread is not the key callback's to wait for.
    nebenher([] {
        ton("Tink");
        vorwaermen();
    });
}

bool Sprechwerk::pause_um() {
    if (!recorder) return false;
    if (pausiert) {
        recorder->record();
        pausiert = false;
        overlay->modus = Modus::hoert;
        klingen("Tink");
    } else {
        recorder->pause();
        pausiert = true;
        overlay->modus = Modus::pause;
        klingen("Pop");
    }
    return true;
}

bool Sprechwerk::abbrechen() {
    if (!recorder) {
        pausiert = false;
        return false;
    }
    verwerfen();
    klingen("Funk");
    return true;
}

void Sprechwerk::verwerfen() {
    auto r = std::move(recorder);
    pausiert = false;
    if (!r) return;
    r->stop();
    overlay->modus = Modus::keiner;
    loeschen_falls_da(pfad);
}

namespace {

// A recorder whose file stopped growing: the line saying so, and whether anything is in the file.
// What is there goes on as a recording of its own, marked incomplete.
bool abbruch_melden(const Recorder& r, const fs::path& pfad) {
    const auto abbruch = r.schreibabbruch();
    if (!abbruch) return true;
    if (abbruch->sekunden <= 0.0) {
        zeile("Aufnahme abgebrochen: " + abbruch->grund + " — nichts davon kam in die Datei.");
        return false;
    }
    const std::string s = sekunden_text(abbruch->sekunden);
    zeile("Aufnahme abgebrochen: " + abbruch->grund + " — die ersten " + s + " s werden verarbeitet.");
    unvollstaendig_merken(pfad, "Die Aufnahme ist unvollständig: nur die ersten " + s +
                                    " s kamen in die Datei (" + abbruch->grund + ").");
    return true;
}

}  // namespace

std::optional<fs::path> Sprechwerk::aufheben() {
    auto r = std::move(recorder);
    pausiert = false;
    if (!r) return std::nullopt;
    const double sekunden = r->currentTime();
    r->stop();
    overlay->modus = Modus::keiner;
    if (sekunden < MIN_SEKUNDEN || !abbruch_melden(*r, *pfad)) {
        loeschen_falls_da(pfad);
        return std::nullopt;
    }
    unvollstaendig_nehmen(*pfad);  // kept pending: its reason says why
    return pfad;
}

void Sprechwerk::_schreibabbruch(long lauf_der_aufnahme) {
    if (lauf_der_aufnahme == lauf.load() && recorder) stop();
}

void Sprechwerk::stop() {
    // The user's wait starts at the release, before the encoder's flush.
    const auto losgelassen = std::chrono::steady_clock::now();
    auto r = std::move(recorder);
    pausiert = false;
    if (!r) return;
    const double sekunden = r->currentTime();
    r->stop();
    std::vector<double> proben = overlay->roh;
    Pegelverlauf pegel = r->pegelverlauf();
    // A key tap is no recording; one cut short by its file is judged by what the file holds.
    if (sekunden < MIN_SEKUNDEN || !abbruch_melden(*r, *pfad)) {
        overlay->modus = Modus::keiner;
        loeschen_falls_da(pfad);
        return;
    }
    overlay->modus = Modus::denkt;
    {
        std::lock_guard lock(arbeiten_->m);
        ++arbeiten_->laufen;
    }
    auto fertig = [a = arbeiten_] {
        std::lock_guard lock(a->m);
        --a->laufen;
        a->fertig.notify_all();
    };
    try {
        std::thread([selbst = weak_from_this().lock(), arbeit = _verarbeiten, p = *pfad, n = lauf.load(),
                     proben = std::move(proben), pegel = std::move(pegel), losgelassen, fertig]() mutable {
            try {
                pegel_merken(p, std::move(pegel));  // for the trimming, which then need not decode the file
                if (arbeit) arbeit(p, n, proben, losgelassen);
                gemerkte_pegel(p);  // not taken by a processing that did not trim
                unvollstaendig_nehmen(p);
            } catch (...) {
                // the processing reports its own failures; nothing may escape a detached worker
            }
            // This worker may hold the last reference: the control is destroyed where it was made.
            if (selbst) im_hauptfaden([s = std::move(selbst)]() mutable { s.reset(); });
            fertig();
        }).detach();
    } catch (const std::system_error& e) {
        fertig();
        zeile(std::string("Fehler: ") + e.what());
    }
}

bool Sprechwerk::arbeiten_abwarten(std::chrono::milliseconds hoechstens) {
    const auto grenze = std::chrono::steady_clock::now() + hoechstens;
    auto laufen = [&] {
        std::lock_guard lock(arbeiten_->m);
        return arbeiten_->laufen > 0;
    };
    // A worker may need the main loop (a paste), and hands its last reference to it.
    while (laufen() && std::chrono::steady_clock::now() < grenze) hauptschleife_pumpen(std::chrono::milliseconds(5));
    hauptschleife_pumpen(std::chrono::milliseconds(5));
    return !laufen();
}

void Sprechwerk::_melden(Modus modus, long lauf_des_werks) {
    if (lauf_des_werks != lauf.load()) return;
    overlay->modus = modus;
    if (modus == Modus::keiner) return;
    if (ist_hauptfaden()) {
        overlay->takt_sichern();
        return;
    }
    // The overlay may be gone by the time the main loop gets to it (a test's short-lived control).
    im_hauptfaden([schwach = std::weak_ptr<Overlay>(overlay)] {
        if (auto o = schwach.lock()) o->takt_sichern();
    });
}

void reste_aufraeumen() {
    gekuerzte_aufraeumen();
    std::vector<fs::path> reste;
    std::error_code ec;
    for (fs::directory_iterator it(AUFNAHMEN(), ec), ende; !ec && it != ende; it.increment(ec))
        if (std::error_code egal; fs::is_regular_file(it->symlink_status(egal))) reste.push_back(it->path());
    std::sort(reste.begin(), reste.end());
    for (const fs::path& p : reste) {
        const std::string name = p.filename().string();
        if (ist_abgebrochener_zwischenstand(name) || (name.starts_with(PEGEL_VORSILBE) && name.ends_with(ENDUNG))) {
            std::error_code egal;
            fs::remove(p, egal);
        } else if (name.starts_with(AUFNAHME_VORSILBE) && name.ends_with(ENDUNG)) {
            rest_aufheben(p);  // its side files go with it
        }
    }
}

}  // namespace orvane
