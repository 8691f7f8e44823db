#include "ledger/verbrauch.hpp"

#include "basis/ausgabe.hpp"
#include "basis/datei.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace orvane {

namespace {

std::string ortszeit(const char* muster) {
    const std::time_t jetzt = std::time(nullptr);
    std::tm t{};
    localtime_r(&jetzt, &t);
    char puffer[64];
    return std::string(puffer, std::strftime(puffer, sizeof puffer, muster, &t));
}

std::string komma(std::string s) {
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

long long ganz_abgeschnitten(double d) {
    if (!std::isfinite(d)) return 0;
    return static_cast<long long>(std::clamp(d, -9.0e18, 9.0e18));
}

bool weiss(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view getrimmt_sicht(std::string_view s) {
    while (!s.empty() && weiss(s.front())) s.remove_prefix(1);
    while (!s.empty() && weiss(s.back())) s.remove_suffix(1);
    return s;
}

struct KaputteZeile : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <class T>
T lesen(std::string_view feld) {
    const std::string_view s = getrimmt_sicht(feld);
    T wert{};
    const char* anfang = s.data();
    if (!s.empty() && s.front() == '+') ++anfang;
    auto [ende, ec] = std::from_chars(anfang, s.data() + s.size(), wert);
    if (s.empty() || ec != std::errc() || ende != s.data() + s.size())
        throw KaputteZeile(format("„%.*s\" ist keine Zahl", static_cast<int>(feld.size()), feld.data()));
    return wert;
}

// Splits `zeile` at tabs into at most `platz` views; answers the number of fields (all of them).
std::size_t felder(std::string_view zeile, std::string_view* aus, std::size_t platz) {
    std::size_t n = 0;
    for (;;) {
        const auto tab = zeile.find('\t');
        if (n < platz) aus[n] = zeile.substr(0, tab);
        ++n;
        if (tab == std::string_view::npos) return n;
        zeile.remove_prefix(tab + 1);
    }
}

// Calls `f` for every line of the file, read in blocks so that a large ledger is never held
// whole. Answers false when the file does not exist.
template <class F>
bool zeilen_der_datei(const std::filesystem::path& pfad, F f) {
    Fd fd;
    try {
        fd = datei_oeffnen(pfad, O_RDONLY);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory) return false;
        throw;
    }
    std::vector<char> block(1 << 18);
    std::string rest;
    for (;;) {
        const ssize_t n = ::read(fd.get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), pfad.string());
        }
        if (n == 0) break;
        std::string_view text(block.data(), static_cast<std::size_t>(n));
        if (!rest.empty()) {
            const auto ende = text.find('\n');
            rest.append(text.substr(0, ende));
            if (ende == std::string_view::npos) continue;
            f(std::string_view(rest));
            rest.clear();
            text.remove_prefix(ende + 1);
        }
        for (auto ende = text.find('\n'); ende != std::string_view::npos; ende = text.find('\n')) {
            f(text.substr(0, ende));
            text.remove_prefix(ende + 1);
        }
        rest.assign(text);
    }
    if (!rest.empty()) f(std::string_view(rest));
    return true;
}

[[noreturn]] void schreibfehler(int fehler, const std::filesystem::path& pfad) {
    throw std::system_error(fehler, std::generic_category(), pfad.string());
}

// Writes `text` at the file's end; a partial write fails with the reason of the write that stopped.
void ganz_schreiben(const Fd& fd, std::string_view text, const std::filesystem::path& pfad) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd.get(), text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            schreibfehler(errno, pfad);
        }
        if (n == 0) schreibfehler(EIO, pfad);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Appends one record so that it always starts on a line of its own and never leaves half a line:
// workers and other processes take turns through an flock, a last line without its line feed gets
// one first, and a write that stops early (a full disk) is cut back to where it began.
void anhaengen(const std::filesystem::path& pfad, const std::string& satz) {
    Fd fd = datei_oeffnen(pfad, O_RDWR | O_APPEND | O_CREAT);
    sperren(fd, pfad);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) schreibfehler(errno, pfad);
    const off_t anfang = st.st_size;
    std::string text;
    if (anfang > 0) {
        char letztes = '\n';
        const ssize_t n = ::pread(fd.get(), &letztes, 1, anfang - 1);
        if (n < 0) schreibfehler(errno, pfad);
        if (letztes != '\n') text.push_back('\n');
    }
    text += satz;
    try {
        ganz_schreiben(fd, text, pfad);
    } catch (...) {
        while (::ftruncate(fd.get(), anfang) != 0 && errno == EINTR) {
        }
        throw;
    }
    // Written whole: a failing close must not make the line be written once more.
    ::close(fd.loslassen());
}

// Ledger lines that could not be written (a full disk), each with its ledger, oldest first: written
// before the next line, by the periodic retry and at the end of the process.
struct Vorgemerkt {
    std::filesystem::path pfad;
    std::string satz;
};

struct Vormerkungen {
    std::mutex m;  // also keeps this process's appends in order
    std::vector<Vorgemerkt> liste;
    std::string grund;  // why the last try failed
};

Vormerkungen& vormerkungen() {
    static Vormerkungen v;
    return v;
}

// Writes the lines kept, oldest first, up to the first that fails; answers how many were written.
// Under the lock.
std::size_t vorgemerkte_schreiben(Vormerkungen& v) {
    std::size_t n = 0;
    try {
        for (; n < v.liste.size(); ++n) anhaengen(v.liste[n].pfad, v.liste[n].satz);
    } catch (const std::exception& e) {
        v.grund = e.what();
    }
    v.liste.erase(v.liste.begin(), v.liste.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

void nachgetragen_melden(std::size_t n) {
    zeile(n == 1 ? std::string("Verbrauchsliste nachgetragen: 1 Zeile von vorhin.")
                 : format("Verbrauchsliste nachgetragen: %zu Zeilen von vorhin.", n));
}

// Sums of counts from a hand-edited or damaged ledger may exceed a whole number; they stay at the
// largest one instead of wrapping round.
void zaehlen(long long& summe, long long dazu) {
    if (__builtin_add_overflow(summe, dazu, &summe))
        summe = dazu > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
}

struct Topf {
    double sekunden = 0.0;
    double kosten_usd = 0.0;
    long long sprechwerke = 0;
    long long woerter = 0;
    long long token_ein = 0;
    long long token_aus = 0;

    void dazu(long long sek, double usd, long long w, long long ein, long long aus) {
        sekunden += static_cast<double>(sek);
        kosten_usd += usd;
        ++sprechwerke;
        zaehlen(woerter, w);
        zaehlen(token_ein, ein);
        zaehlen(token_aus, aus);
    }

    void dazu(const Topf& t) {
        sekunden += t.sekunden;
        kosten_usd += t.kosten_usd;
        zaehlen(sprechwerke, t.sprechwerke);
        zaehlen(woerter, t.woerter);
        zaehlen(token_ein, t.token_ein);
        zaehlen(token_aus, t.token_aus);
    }

    Wert als_wert() const {
        return {{"sekunden", sekunden},       {"kosten_usd", kosten_usd}, {"sprechwerke", sprechwerke},
                {"woerter", woerter},         {"token_ein", token_ein},   {"token_aus", token_aus}};
    }
};

// What the usage record and the day chart need from the ledger's lines, by day (the first ten
// characters of a line's time): the sums are the same whatever the day, so they stay valid from
// one request to the next and only new lines are added.
struct Summen {
    std::map<std::string, Topf, std::less<>> je_tag;             // lines the usage record counts
    std::map<std::string, long long, std::less<>> tagessekunden;  // seconds per day for the chart
    std::optional<std::string> kaputt;  // the first broken line, as the usage record reports it
    std::size_t zeilen = 0;

    void zeile(std::string_view z) {
        ++zeilen;
        std::string_view f[6];
        const std::size_t n = felder(z, f, 6);
        if (n >= 5 && f[0].starts_with("20")) {
            try {
                const auto sek = lesen<long long>(f[1]);
                const auto usd = lesen<double>(f[4]);
                const long long w = n > 5 && !f[5].empty() ? lesen<long long>(f[5]) : 0;
                const long long ein = f[2].empty() ? 0 : lesen<long long>(f[2]);
                const long long aus = f[3].empty() ? 0 : lesen<long long>(f[3]);
                const std::string_view tag = f[0].substr(0, 10);
                auto it = je_tag.find(tag);
                if (it == je_tag.end()) it = je_tag.emplace(std::string(tag), Topf{}).first;
                it->second.dazu(sek, usd, w, ein, aus);
            } catch (const KaputteZeile& e) {
                if (!kaputt) kaputt = format("Zeile %zu der Verbrauchsliste ist kaputt: %s", zeilen, e.what());
            }
        }
        // The chart is lenient: a line that does not parse is left out, and the usage record reports it.
        if (z.size() < 12 || z[10] != 'T') return;
        const auto tab = z.find('\t');
        if (tab == std::string_view::npos) return;
        const std::string_view feld = z.substr(tab + 1, z.find('\t', tab + 1) - tab - 1);
        long long sek = 0;
        if (std::from_chars(feld.data(), feld.data() + feld.size(), sek).ec != std::errc()) return;
        const std::string_view tag = z.substr(0, 10);
        auto it = tagessekunden.find(tag);
        if (it == tagessekunden.end()) it = tagessekunden.emplace(std::string(tag), 0).first;
        zaehlen(it->second, sek);
    }
};

// Up to this many bytes at the start of the ledger and before the last line end read are kept, to
// see a file rewritten in place.
constexpr std::size_t PROBE = 64;

std::string stueck(const Fd& fd, off_t ab, std::size_t laenge, const std::filesystem::path& pfad) {
    std::string aus(laenge, '\0');
    std::size_t da = 0;
    while (da < laenge) {
        const ssize_t n = ::pread(fd.get(), aus.data() + da, laenge - da, ab + static_cast<off_t>(da));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), pfad.string());
        }
        if (n == 0) break;
        da += static_cast<std::size_t>(n);
    }
    aus.resize(da);
    return aus;
}

}  // namespace

struct Verbrauchsleser::Zustand {
    std::mutex riegel;
    std::filesystem::path pfad;
    dev_t geraet = 0;
    ino_t knoten = 0;
    off_t groesse = -1;
    timespec zeit{};
    off_t verbraucht = 0;  // bytes up to and with the last line end read
    std::string kopf, schwanz;
    Summen summen;         // of the complete lines up to `verbraucht`
    Summen mit_rest;       // the same with the last line that has no line end yet, when there is one
    bool rest = false;
    std::vector<std::string> namen;  // of the days the chart shows, as of the day `namen_von`
    std::string namen_von;

    void vergessen() {
        groesse = -1;
        verbraucht = 0;
        kopf.clear();
        schwanz.clear();
        summen = Summen{};
        mit_rest = Summen{};
        rest = false;
    }

    // Whether what was read is still the file's beginning: a file replaced, cut short or rewritten
    // is read afresh.
    bool gleicher_anfang(const Fd& fd, const struct stat& st) const {
        if (st.st_dev != geraet || st.st_ino != knoten || st.st_size < verbraucht) return false;
        if (st.st_size == groesse && (st.st_mtim.tv_sec != zeit.tv_sec || st.st_mtim.tv_nsec != zeit.tv_nsec))
            return false;
        return stueck(fd, 0, kopf.size(), pfad) == kopf &&
               stueck(fd, verbraucht - static_cast<off_t>(schwanz.size()), schwanz.size(), pfad) == schwanz;
    }

    // Brings the sums up to the file as it is now; answers those to use.
    const Summen& auffrischen(const std::filesystem::path& datei) {
        if (datei != pfad) {
            vergessen();
            pfad = datei;
        }
        Fd fd;
        try {
            fd = datei_oeffnen(pfad, O_RDONLY);
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::no_such_file_or_directory) throw;
            vergessen();
            return summen;
        }
        struct stat st{};
        if (::fstat(fd.get(), &st) != 0) throw std::system_error(errno, std::generic_category(), pfad.string());
        const bool gleich = groesse >= 0 && gleicher_anfang(fd, st);
        if (gleich && st.st_size == groesse) return rest ? mit_rest : summen;
        if (!gleich) vergessen();
        geraet = st.st_dev;
        knoten = st.st_ino;
        groesse = st.st_size;
        zeit = st.st_mtim;
        lesen_ab(fd);
        return rest ? mit_rest : summen;
    }

    // Reads from `verbraucht` to the end: complete lines go into the sums, a last line without its
    // line end only into a copy, since its end is still to come.
    void lesen_ab(const Fd& fd) {
        std::vector<char> block(1 << 18);
        std::string offen;
        off_t stelle = verbraucht;
        for (;;) {
            const ssize_t n = ::pread(fd.get(), block.data(), block.size(), stelle);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), pfad.string());
            }
            if (n == 0) break;
            stelle += n;
            std::string_view text(block.data(), static_cast<std::size_t>(n));
            if (!offen.empty()) {
                const auto ende = text.find('\n');
                offen.append(text.substr(0, ende));
                if (ende == std::string_view::npos) continue;
                summen.zeile(offen);
                verbraucht += static_cast<off_t>(offen.size() + 1);
                offen.clear();
                text.remove_prefix(ende + 1);
            }
            for (auto ende = text.find('\n'); ende != std::string_view::npos; ende = text.find('\n')) {
                summen.zeile(text.substr(0, ende));
                verbraucht += static_cast<off_t>(ende + 1);
                text.remove_prefix(ende + 1);
            }
            offen.assign(text);
        }
        rest = !offen.empty();
        if (rest) {
            mit_rest = summen;
            mit_rest.zeile(offen);
        }
        kopf = stueck(fd, 0, std::min<std::size_t>(PROBE, static_cast<std::size_t>(verbraucht)), pfad);
        const auto hinten = std::min<std::size_t>(PROBE, static_cast<std::size_t>(verbraucht));
        schwanz = stueck(fd, verbraucht - static_cast<off_t>(hinten), hinten, pfad);
    }
};

Verbrauchsleser::Verbrauchsleser() : z_(std::make_unique<Zustand>()) {}
Verbrauchsleser::~Verbrauchsleser() = default;

Wert Verbrauchsleser::verbrauch(const std::filesystem::path& pfad, double kontingent_sekunden) {
    const std::string monat = ortszeit("%Y-%m");
    const std::string heute = ortszeit("%Y-%m-%d");
    Topf im_monat, am_tag, insgesamt;
    std::optional<std::string> kaputt;
    {
        std::lock_guard l(z_->riegel);
        const Summen& s = z_->auffrischen(pfad);
        // The readable lines still count: the page shows them and names the broken line.
        if (s.kaputt) kaputt = *s.kaputt;
        for (const auto& [tag, topf] : s.je_tag) {
            insgesamt.dazu(topf);
            if (tag.starts_with(monat)) im_monat.dazu(topf);
            if (tag == heute) am_tag.dazu(topf);
        }
    }
    Wert satz = im_monat.als_wert();
    satz["kontingent_sekunden"] = kontingent_sekunden;
    satz["ueber_sekunden"] = std::max(0.0, im_monat.sekunden - kontingent_sekunden);
    satz["heute"] = am_tag.als_wert();
    satz["gesamt"] = insgesamt.als_wert();
    if (kaputt) satz["kaputt"] = *kaputt;
    return satz;
}

namespace {

// The names of the last `anzahl` days, oldest first, today last.
std::vector<std::string> tagesnamen(int anzahl) {
    const std::time_t jetzt = std::time(nullptr);
    std::vector<std::string> namen;
    for (int i = anzahl - 1; i >= 0; --i) {
        // Noon of each day, so that a change of summer time never skips or repeats a day.
        std::tm t{};
        localtime_r(&jetzt, &t);
        t.tm_hour = 12;
        t.tm_min = t.tm_sec = 0;
        t.tm_mday -= i;
        t.tm_isdst = -1;
        const std::time_t mittag = std::mktime(&t);
        localtime_r(&mittag, &t);
        char puffer[16];
        namen.emplace_back(puffer, std::strftime(puffer, sizeof puffer, "%Y-%m-%d", &t));
    }
    return namen;
}

}  // namespace

Wert Verbrauchsleser::tage(const std::filesystem::path& pfad, int anzahl) {
    const std::string heute = ortszeit("%Y-%m-%d");
    Wert liste = Wert::array();
    std::lock_guard l(z_->riegel);
    // The names change once a day; working them out takes longer than the rest of the answer.
    if (z_->namen_von != heute || z_->namen.size() != static_cast<std::size_t>(std::max(0, anzahl))) {
        z_->namen = tagesnamen(anzahl);
        z_->namen_von = heute;
    }
    const Summen& s = z_->auffrischen(pfad);
    for (const auto& tag : z_->namen) {
        const auto it = s.tagessekunden.find(tag);
        const double sek = it == s.tagessekunden.end() ? 0.0 : static_cast<double>(it->second);
        liste.push_back(Wert{{"tag", tag}, {"minuten", std::round(sek / 6.0) / 10.0}});
    }
    return liste;
}

namespace {

Verbrauchsleser& leser() {
    static Verbrauchsleser l;
    return l;
}

}  // namespace

double kosten(double audio_sek, const Nutzung& text) {
    return audio_sek / 60.0 * text.preis_minute.value_or(PREIS_AUDIO_MIN) +
           static_cast<double>(text.prompt_tokens.value_or(0)) * text.preis_token_ein.value_or(PREIS_TEXT_IN) +
           static_cast<double>(text.completion_tokens.value_or(0)) * text.preis_token_aus.value_or(PREIS_TEXT_OUT);
}

std::string zeitzeile(std::optional<double> wartezeit, double dienst_sek) {
    if (!wartezeit) return "";
    if (dienst_sek == 0.0) return komma(format(" · %.1f s gewartet", *wartezeit));
    return komma(format(" · %.1f s gewartet (%.1f s beim Dienst, %.1f s unterwegs)", *wartezeit, dienst_sek,
                        std::max(0.0, *wartezeit - dienst_sek)));
}

std::size_t woerter_zaehlen(std::string_view text) {
    std::size_t n = 0;
    bool im_wort = false;
    for (char c : text) {
        if (weiss(c)) im_wort = false;
        else if (!im_wort) {
            im_wort = true;
            ++n;
        }
    }
    return n;
}

void notiere(double audio_sek, const Nutzung& text, long long woerter, std::optional<double> wartezeit,
             double dienst_sek) {
    const double usd = kosten(audio_sek, text);
    const long long sek = ganz_abgeschnitten(audio_sek);
    const std::string zeile_text =
        format("%s\t%lld\t%lld\t%lld\t%.6f\t%lld\n", ortszeit("%Y-%m-%dT%H:%M:%S").c_str(), sek,
               text.prompt_tokens.value_or(0), text.completion_tokens.value_or(0), usd, woerter);
    const std::string summe = format("%lld s · %lld Wörter · %s $%s", sek, woerter, komma(format("%.4f", usd)).c_str(),
                                     zeitzeile(wartezeit, dienst_sek).c_str());
    Vormerkungen& v = vormerkungen();
    std::size_t nachgetragen = 0;
    std::string vorgemerkt;
    {
        std::lock_guard lock(v.m);
        nachgetragen = vorgemerkte_schreiben(v);
        v.liste.push_back({LOG(), zeile_text});
        // Behind lines still kept, it waits its turn: the ledger keeps its order.
        if (v.liste.size() == 1) vorgemerkte_schreiben(v);
        if (!v.liste.empty()) vorgemerkt = v.grund;
    }
    if (!vorgemerkt.empty()) {
        static std::once_flag am_ende;
        std::call_once(am_ende, [] { std::atexit([] { verbrauch_nachtragen(true); }); });
    }
    if (nachgetragen > 0) nachgetragen_melden(nachgetragen);
    if (vorgemerkt.empty()) zeile(summe);
    else zeile(summe + " — noch nicht in der Verbrauchsliste (" + vorgemerkt + "), wird nachgetragen.");
}

std::size_t verbrauch_nachtragen(bool zuletzt) {
    Vormerkungen& v = vormerkungen();
    std::size_t n = 0;
    std::vector<Vorgemerkt> verloren;
    std::string grund;
    {
        std::lock_guard lock(v.m);
        if (v.liste.empty()) return 0;
        n = vorgemerkte_schreiben(v);
        grund = v.grund;
        if (zuletzt) verloren.swap(v.liste);
    }
    if (n > 0) nachgetragen_melden(n);
    // The process ends: the lines go to the output at least, for the user to add by hand.
    for (const Vorgemerkt& z : verloren) {
        std::string satz = z.satz;
        if (!satz.empty() && satz.back() == '\n') satz.pop_back();
        zeile("Nicht in die Verbrauchsliste geschrieben (" + grund + "): " + satz);
    }
    return n;
}

std::size_t verbrauch_vorgemerkt() {
    std::lock_guard lock(vormerkungen().m);
    return vormerkungen().liste.size();
}

Wert monatsverbrauch() { return leser().verbrauch(LOG(), konfig_zahl(konfig(), "kontingent_stunden") * 3600.0); }

Wert tagesminuten(int tage) { return leser().tage(LOG(), tage); }

void bilanz() {
    const std::string heute = ortszeit("%Y-%m-%d");
    long long anzahl = 0, heute_anzahl = 0;
    double sekunden = 0.0, usd = 0.0, heute_usd = 0.0;
    std::size_t nummer = 0;
    bool da = false;
    try {
        da = zeilen_der_datei(LOG(), [&](std::string_view zeile) {
        ++nummer;
        if (getrimmt_sicht(zeile).empty()) return;
        std::string_view f[5];
        if (felder(zeile, f, 5) < 5) return;
        try {
            const auto sek = lesen<long long>(f[1]);
            const auto betrag = lesen<double>(f[4]);
            ++anzahl;
            sekunden += static_cast<double>(sek);
            usd += betrag;
            if (f[0].starts_with(heute)) {
                ++heute_anzahl;
                heute_usd += betrag;
            }
        } catch (const KaputteZeile& e) {
            beenden_mit(format("Zeile %zu der Verbrauchsliste ist kaputt: %s", nummer, e.what()));
        }
        });
    } catch (const std::exception& e) {
        beenden_mit(format("Die Verbrauchsliste ließ sich nicht lesen (%s).", e.what()));
    }
    if (!da || anzahl == 0) beenden_mit("Noch nichts diktiert.");
    zeile(format("%lld Sprechwerke, %.1f Minuten Audio, %.2f USD gesamt", anzahl,
                 sekunden / 60.0, usd));
    zeile(format("heute: %lld Sprechwerke, %.2f USD", heute_anzahl, heute_usd));
    zeile(format("Schnitt: %.2f ct pro Sprechwerk", usd / static_cast<double>(anzahl) * 100.0));
}

}  // namespace orvane
