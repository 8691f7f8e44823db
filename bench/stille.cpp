// Silence trimming on 20 German sentences by espeak-ng, each padded with 1.5 s of room noise at
// both ends, played into the test sound server and recorded by the dictation's recorder: the audio
// the stand-in service receives against the speech (both measured with FFmpeg's silencedetect),
// release to text with an instant service with and without trimming, and the CPU of the trim.
// Prints figures, asserts nothing.
#include "basis/ausgabe.hpp"
#include "basis/konfig.hpp"
#include "delivery/einfuegen.hpp"
#include "dictation/sprechwerk.hpp"
#include "dictation/stille.hpp"
#include "dictation/verarbeiten.hpp"
#include "plattform/anschluss.hpp"
#include "plattform/pillenfenster.hpp"
#include "service/leitung.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/tonspur.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

using namespace orvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const SAETZE[] = {
    "Guten Morgen, ich schreibe heute einen kurzen Bericht.",
    "Fünf Fässer mit frischem Saft stehen im Flur.",
    "Sechs schnelle Schwimmer sind schon unterwegs.",
    "Das Treffen beginnt pünktlich um halb zehn.",
    "Bitte schicken Sie mir die Unterlagen bis Freitag.",
    "Hallo.",
    "Ja, genau so machen wir das.",
    "Frank fährt früh mit dem Fahrrad zur Fabrik.",
    "Die Zahlen des dritten Quartals sind besser als erwartet.",
    "Stell dir vor, es schneit im Süden.",
    "Zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich.",
    "Ich komme etwas später, fangt ruhig schon an.",
    "Haben Sie noch Fragen zum Angebot?",
    "Schon wieder ein Stau auf der Autobahn.",
    "Füge bitte einen Absatz nach der Einleitung ein.",
    "Vielen Dank für Ihre schnelle Antwort.",
    "Sechsundzwanzig Schafe schlafen still im Stall.",
    "Herzliche Grüße aus Hamburg.",
    "Kannst du die Datei noch einmal prüfen?",
    "Wir sehen uns morgen früh im Büro.",
};

double dauer(const fs::path& datei) { return std::atof(test::tonspur_daten(datei)["duration"].c_str()); }

fs::path gepolstert(const fs::path& wav, const fs::path& ziel) {
    const double laenge = dauer(wav) + 3.0;
    test::ausfuehren({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                      format("anoisesrc=d=%.3f:c=pink:a=0.004:r=22050:s=11", laenge), "-i", wav.string(),
                      "-filter_complex", "[1]adelay=1500:all=1[s];[0][s]amix=inputs=2:duration=first:normalize=0",
                      "-ac", "1", ziel.string()});
    return ziel;
}

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Records `wav` played into the sound server; answers the levels the recorder measured.
Pegelverlauf aufnehmen(const fs::path& wav, const fs::path& ziel) {
    auto a = recorder_anlegen(ziel, AUFNAHME_EINSTELLUNGEN);
    if (!a.recorder || !a.recorder->record()) throw std::runtime_error("Aufnahme startet nicht: " + a.fehler);
    for (int i = 0; i < 250 && a.recorder->currentTime() == 0.0; ++i) std::this_thread::sleep_for(20ms);
    test::abspielen(wav);
    a.recorder->stop();
    return a.recorder->pegelverlauf();
}

// CPU of this thread for one trim of `aufnahme`, in ms (median of 5), and its wall time (added to
// `wand`); with `pegel`, the levels the recorder measured are kept for it first, as the dictation
// control does.
double trim_cpu(const fs::path& aufnahme, std::vector<double>& wand, const Pegelverlauf* pegel = nullptr) {
    std::vector<double> ms;
    for (int n = 0; n < 5; ++n) {
        if (pegel) pegel_merken(aufnahme, *pegel);
        const auto beginn = std::chrono::steady_clock::now();
        const double vorher = cpu_ms();
        {
            Zuschnitt z = zuschneiden(aufnahme);
        }
        ms.push_back(cpu_ms() - vorher);
        wand.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - beginn).count());
    }
    return median(ms);
}

// The sent audio of the latest request, written to `ziel`.
fs::path gesendet(const test::Testdienst& dienst, const fs::path& ziel) {
    test::datei_schreiben(ziel, dienst.letzte().koerper);
    return ziel;
}

}  // namespace

int main() {
    orvane::plattform_anschliessen();
    test::ton_server();
    test::TempHeim heim;
    leitung_vertrauen_ersetzen(test::Testdienst::ca_datei());
    test::Testdienst dienst;
    konfig_speichern(Wert{{"server", dienst.adresse()}, {"server_token", "t"}, {"toene", false}});
    auto& wege = _einfuegewege();
    wege.fokus = [] { return std::unique_ptr<Fokuselement>(); };
    wege.lesen = [] { return std::optional<std::string>(""); };
    wege.leeren = [] {};
    // The text lands when it reaches the clipboard (this bench has no focused field to paste into).
    std::chrono::steady_clock::time_point text_da;
    wege.setzen = [&text_da](const std::string&) { text_da = std::chrono::steady_clock::now(); };
    wege.tastendruck = [](bool) { return [] {}; };
    wege.fensterklasse = [] { return std::optional<Fensterklasse>(); };
    Sprechwerk werk(std::make_unique<PillenfensterOhneAnzeige>());
    const std::vector<double> proben(300, -30.0);
    std::FILE* still = std::freopen("/dev/null", "w", stdout);  // the ledger's console lines

    std::fprintf(stderr, "%-3s %7s %7s %8s %7s %7s %8s %8s %7s %7s\n", "nr", "aufn s", "sprache", "gesendet", "plus",
                 "darin", "vorn", "hinten", "cpu %", "dek. %");
    std::vector<double> plus, cpu_anteil, cpu_dekodiert, wand, wand_dekodiert, mit_ms, ohne_ms, mit_ende, ohne_ende;
    int ganz = 0, zu_viel = 0;
    for (std::size_t i = 0; i < std::size(SAETZE); ++i) {
        const fs::path wav = test::sprache_wav(SAETZE[i], heim.pfad());
        const test::Tonspanne sprache = test::tonspanne(wav);
        const fs::path vorlage = heim.pfad() / format("vorlage-%zu.m4a", i);
        const Pegelverlauf gemessen = aufnehmen(gepolstert(wav, heim.pfad() / format("gepolstert-%zu.wav", i)), vorlage);
        const test::Tonspanne aufgenommen = test::tonspanne(vorlage);
        const double laenge = dauer(vorlage);

        // The trim alone, its CPU on this thread: decoding the file (--nachreichen), and with the
        // levels the recorder kept beside it (a live dictation).
        konfig_aendern("stille_kuerzen", true);
        cpu_dekodiert.push_back(trim_cpu(vorlage, wand_dekodiert) / (laenge * 1000.0) * 100.0);
        cpu_anteil.push_back(trim_cpu(vorlage, wand, &gemessen) / (laenge * 1000.0) * 100.0);

        // Release to text, alternately with and without the trim, over the parked connection.
        fs::path empfangen;
        for (int n = 0; n < 8; ++n) {
            const bool kuerzen = n % 2 == 0;
            konfig_aendern("stille_kuerzen", kuerzen);
            const fs::path p = heim.pfad() / format("sprechwerk-%zu-%d.m4a", i, n);
            fs::copy_file(vorlage, p);
            leitung::bauen();
            const auto losgelassen = std::chrono::steady_clock::now();
            // As the dictation control's worker: the recorder's levels kept, then the processing.
            std::thread werker([&] {
                pegel_merken(p, gemessen);
                _verarbeiten(werk, p, werk.lauf, proben, losgelassen);
            });
            werker.join();
            const auto ms = [&](auto bis) { return std::chrono::duration<double, std::milli>(bis - losgelassen).count(); };
            if (n >= 2) {
                (kuerzen ? mit_ms : ohne_ms).push_back(ms(text_da));
                (kuerzen ? mit_ende : ohne_ende).push_back(ms(std::chrono::steady_clock::now()));
            }
            if (kuerzen && empfangen.empty()) empfangen = gesendet(dienst, heim.pfad() / format("empfangen-%zu.m4a", i));
        }

        const double sek = dauer(empfangen);
        const test::Tonspanne darin = test::tonspanne(empfangen);
        const double sprachlaenge = sprache.bis - sprache.von;
        plus.push_back(sek - sprachlaenge);
        // No word cut: the received audio holds all the sound the recording holds.
        const bool vollstaendig = darin.bis - darin.von >= aufgenommen.bis - aufgenommen.von - 0.03 &&
                                  darin.von > 0.05 && sek - darin.bis > 0.05;
        ganz += vollstaendig ? 1 : 0;
        zu_viel += sek > sprachlaenge + 0.7 ? 1 : 0;
        std::fprintf(stderr, "%-3zu %7.2f %7.2f %8.2f %7.2f %7.2f %8.2f %8.2f %7.3f %7.3f %s\n", i + 1, laenge,
                     sprachlaenge, sek, sek - sprachlaenge, darin.bis - darin.von, darin.von, sek - darin.bis,
                     cpu_anteil.back(), cpu_dekodiert.back(), vollstaendig ? "" : "WORT ABGESCHNITTEN");
    }
    std::fprintf(stderr, "\nsent minus speech: min %.2f s, median %.2f s, max %.2f s; over 0.7 s: %d of %zu\n",
                 *std::min_element(plus.begin(), plus.end()), median(plus), *std::max_element(plus.begin(), plus.end()),
                 zu_viel, plus.size());
    std::fprintf(stderr, "speech complete in what the service received (silencedetect): %d of %zu\n", ganz, plus.size());
    std::fprintf(stderr, "trim CPU per recording length, recorder's levels kept: median %.3f %%, max %.3f %%\n",
                 median(cpu_anteil), *std::max_element(cpu_anteil.begin(), cpu_anteil.end()));
    std::fprintf(stderr, "trim CPU per recording length, file decoded: median %.3f %%, max %.3f %%\n",
                 median(cpu_dekodiert), *std::max_element(cpu_dekodiert.begin(), cpu_dekodiert.end()));
    std::fprintf(stderr, "trim wall time (copy written and removed): median %.2f ms with the recorder's levels, %.2f ms decoded\n",
                 median(wand), median(wand_dekodiert));
    std::fprintf(stderr, "release to text, instant service: with trimming median %.2f ms (n=%zu), without %.2f ms (n=%zu)\n",
                 median(mit_ms), mit_ms.size(), median(ohne_ms), ohne_ms.size());
    std::fprintf(stderr, "release to the end of the processing (history, sums, files removed): with trimming median %.2f ms, without %.2f ms\n",
                 median(mit_ende), median(ohne_ende));
    if (still) std::fclose(still);
}
