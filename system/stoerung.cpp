#include "system/stoerung.hpp"

#include "plattform/mitteilung.hpp"

#include <unistd.h>

#include <ctime>
#include <mutex>

namespace orvane {
namespace {

// A cause line is the service's or the system's words: long answers are cut, a notification is
// no place for a page of text.
constexpr std::size_t GRUND_MAX = 300;

std::mutex riegel;
std::optional<Stoerung> letzte;

std::string uhrzeit() {
    const std::time_t jetzt = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&jetzt, &t);
    char puffer[16];
    std::strftime(puffer, sizeof puffer, "%H:%M:%S", &t);
    return puffer;
}

std::string gekuerzt(const std::string& grund) {
    if (grund.size() <= GRUND_MAX) return grund;
    std::size_t n = GRUND_MAX;
    while (n > 0 && (static_cast<unsigned char>(grund[n]) & 0xC0) == 0x80) --n;  // not inside a character
    return grund.substr(0, n) + " …";
}

// The cause as a sentence of its own, followed by a blank; nothing for none.
std::string satz(const std::string& ursache) {
    if (ursache.empty()) return "";
    const char letztes = ursache.back();
    return ursache + (letztes == '.' || letztes == '!' || letztes == '?' || letztes == ')' ? " " : ". ");
}

}  // namespace

Stoerung stoerung_fassen(Stoerungsart art, const std::string& grund, bool aufgehoben) {
    const std::string warten = "Die Aufnahme wartet in den Einstellungen unter „Wartende Aufnahmen“ und lässt sich "
                               "dort erneut senden.";
    const std::string ursache = satz(gekuerzt(grund));
    switch (art) {
    case Stoerungsart::nur_zwischenablage:
        return {art, "Text in der Zwischenablage",
                "Kein Eingabefeld hatte den Fokus: Der Text wurde nicht eingefügt. Mit Strg+V dort einfügen, wo er hin "
                "soll.",
                uhrzeit()};
    case Stoerungsart::zugang_abgelehnt:
        return {art, "Zugang abgelehnt",
                ursache + "Den Zugangsschlüssel in den Einstellungen prüfen." + (aufgehoben ? " " + warten : ""),
                uhrzeit()};
    case Stoerungsart::unvollstaendig:
        return {art, "Aufnahme unvollständig",
                ursache + "Der Text enthält nur diesen Teil; den Rest noch einmal diktieren.", uhrzeit()};
    case Stoerungsart::nichts_erkannt:
        return {art, "Nichts gehört", "Der Dienst hat in der Aufnahme keinen Text erkannt. " + warten, uhrzeit()};
    case Stoerungsart::aufgehoben:
        break;
    }
    return {art, "Diktat nicht angekommen", ursache + warten, uhrzeit()};
}

void stoerung_melden(const Stoerung& s, bool terminal) {
    {
        std::lock_guard lock(riegel);
        letzte = s;
    }
    if (!terminal) mitteilung_zeigen(s.titel, s.text);
}

void stoerung_melden(Stoerungsart art, const std::string& grund, bool aufgehoben) {
    stoerung_melden(stoerung_fassen(art, grund, aufgehoben), ::isatty(1) || ::isatty(2));
}

std::optional<Stoerung> letzte_stoerung() {
    std::lock_guard lock(riegel);
    return letzte;
}

void stoerung_vorbei() {
    std::lock_guard lock(riegel);
    letzte.reset();
}

}  // namespace orvane
