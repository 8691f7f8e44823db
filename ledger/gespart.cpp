#include "ledger/gespart.hpp"

#include "basis/ausgabe.hpp"
#include "basis/datei.hpp"
#include "basis/daten.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <system_error>

namespace orvane {
namespace fs = std::filesystem;

namespace {

// "2026-12": the month by the local clock, as the ledger counts months.
std::string monat_jetzt() {
    const std::time_t jetzt = std::time(nullptr);
    std::tm t{};
    localtime_r(&jetzt, &t);
    char puffer[16];
    return std::string(puffer, std::strftime(puffer, sizeof puffer, "%Y-%m", &t));
}

struct Summen {
    std::string monat;
    double monat_sekunden = 0.0;
    double gesamt_sekunden = 0.0;
};

double zahl_oder_null(const Wert& w, const char* feld) {
    const auto it = w.find(feld);
    if (it == w.end() || !it->is_number()) return 0.0;
    const double x = it->get<double>();
    return std::isfinite(x) && x > 0.0 ? x : 0.0;
}

// The first line holds the sums: a process ended between writing new sums over longer old ones
// and cutting the file to length leaves the old text's tail behind that line.
Summen summen_aus(const std::string& text) {
    Summen s;
    try {
        const Wert w = json_lesen(text.substr(0, text.find('\n')));
        if (!w.is_object()) return s;
        if (auto it = w.find("monat"); it != w.end() && it->is_string()) s.monat = it->get<std::string>();
        s.monat_sekunden = zahl_oder_null(w, "monat_sekunden");
        s.gesamt_sekunden = zahl_oder_null(w, "gesamt_sekunden");
    } catch (const std::exception&) {
        // a damaged file counts from 0 again
    }
    return s;
}

}  // namespace

fs::path GESPART() { return DATEN() / "gespart.json"; }

void gespart_addieren(double sekunden) {
    if (!(sekunden > 0.0) || !std::isfinite(sekunden)) return;
    const fs::path pfad = GESPART();
    const Fd fd = datei_oeffnen(pfad, O_RDWR | O_CREAT | O_NOFOLLOW);
    sperren(fd, pfad);
    Summen s = summen_aus(datei_rest(fd, pfad));
    const std::string monat = monat_jetzt();
    if (s.monat != monat) s = {monat, 0.0, s.gesamt_sekunden};
    s.monat_sekunden += sekunden;
    s.gesamt_sekunden += sekunden;
    const std::string text = Wert{{"monat", s.monat}, {"monat_sekunden", s.monat_sekunden},
                                  {"gesamt_sekunden", s.gesamt_sekunden}}.dump() + "\n";
    // Written over the old sums, then cut to length: no moment leaves the file empty.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) throw std::system_error(errno, std::generic_category(), pfad.string());
    voll_schreiben(fd.get(), text, pfad);
    if (::ftruncate(fd.get(), static_cast<off_t>(text.size())) != 0)
        throw std::system_error(errno, std::generic_category(), pfad.string());
}

void gespart_merken(double sekunden) {
    try {
        gespart_addieren(sekunden);
    } catch (const std::exception& e) {
        zeile(format("Die Summe des Gesparten ließ sich nicht schreiben (%s).", e.what()));
    }
}

Wert gespart_stand() {
    Summen s;
    try {
        const fs::path pfad = GESPART();
        s = summen_aus(datei_rest(datei_oeffnen(pfad, O_RDONLY | O_NOFOLLOW), pfad));
    } catch (const std::exception&) {
        // nothing saved yet
    }
    const double monat = s.monat == monat_jetzt() ? s.monat_sekunden : 0.0;
    return Wert{{"monat_sekunden", monat}, {"gesamt_sekunden", s.gesamt_sekunden}};
}

}  // namespace orvane
