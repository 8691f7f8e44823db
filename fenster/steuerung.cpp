#include "fenster/steuerung.hpp"

#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "basis/json_text.hpp"
#include "basis/konfig.hpp"
#include "fenster/pegelwache.hpp"
#include "fenster/dienstwege.hpp"
#include "ledger/gespart.hpp"
#include "ledger/probediktat.hpp"
#include "ledger/verbrauch.hpp"
#include "ledger/verlauf.hpp"
#include "plattform/eigentasten.hpp"
#include "plattform/prozess.hpp"
#include "plattform/recorder.hpp"
#include "plattform/sitzung.hpp"
#include "plattform/tastatur.hpp"
#include "plattform/tastennamen.hpp"
#include "service/dienst.hpp"
#include "service/openai.hpp"
#include "system/app.hpp"
#include "system/autostart.hpp"
#include "system/rechte.hpp"
#include "system/stoerung.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <variant>

namespace orvane {

namespace fs = std::filesystem;

namespace {

const char* const JSON_TYP = "application/json";

Steuerantwort json(const Wert& w, int status = 200) { return {status, JSON_TYP, json_antwort(w)}; }

Steuerantwort fehler(int status, const std::string& text) { return json(Wert{{"fehler", text}}, status); }

// A trigger key that no listener knows is refused before anything is stored.
std::optional<std::string> unbekannte_taste(const Wert& koerper) {
    auto it = koerper.find("taste");
    if (it == koerper.end() || !it->is_string() || tastenname(it->get<std::string>())) return std::nullopt;
    return "Die Taste „" + it->get<std::string>() +
           "\" kann nicht auslösen. Wähle eine Taste aus der Liste oder nimm sie mit „Taste aufnehmen\" auf.";
}

// The service address as the program will use it, where that differs from what was entered, or
// why it cannot be used.
std::optional<std::string> adresse_hinweis(const Wert& k) {
    const std::string eingetragen = getrimmt(konfig_text(k, "server"));
    if (eingetragen.empty()) return std::nullopt;
    try {
        const std::string genutzt = dienstadresse(eingetragen, openai_gewaehlt(k));
        if (genutzt == ohne_schraegstrich(eingetragen)) return std::nullopt;
        return "Die Dienstadresse wird so genutzt: " + genutzt;
    } catch (const std::invalid_argument& e) {
        return std::string("Dienstadresse: ") + e.what();
    }
}

// The keys that can trigger, for the page's choice; `einzeln`: a plain key, which the focused
// program receives as well (the listener never takes a key away).
Wert tastenliste() {
    Wert liste = Wert::array();
    for (const auto& t : tastennamen())
        liste.push_back(Wert{{"code", t.code}, {"name", t.name}, {"einzeln", t.maske == 0}});
    return liste;
}

// The page's key catch: what the listener saw since the page asked.
Wert fang_stand() {
    const Tastenfang::Stand stand = tasten_fang().stand();
    if (stand.gefangen) {
        if (const auto t = tastenname_von(*stand.gefangen)) return Wert{{"code", t->code}, {"name", t->name}};
        return Wert{{"fehler", "Diese Taste kann nicht auslösen (Escape, Leertaste, AltGr, die linke Super-Taste, "
                               "Feststelltasten und Schreibtasten gehen nicht). Bitte eine andere drücken."}};
    }
    if (stand.wartet) return Wert{{"wartet", true}};
    return Wert{{"fehler", "Keine Taste gedrückt."}};
}

// The page's trial dictation as the page reads it: waiting, the text that came, the last failure.
Wert probe_stand() {
    const Probediktat::Stand st = probediktat().stand();
    Wert w{{"wartet", st.wartet}};
    if (st.text) w["text"] = *st.text;
    if (!st.fehler.empty()) w["fehler"] = st.fehler;
    return w;
}

// The input the setting `mikrofon` names; empty for the default one.
std::string gewaehlte_quelle() { return getrimmt(konfig_text(konfig(), "mikrofon")); }

// The inputs for the page's choice (monitors of outputs last), the chosen one and whether it is
// missing; with `fehler` when the sound server could not be asked.
Wert mikrofone() {
    const Tonquellen t = tonquellen();
    const std::string gewaehlt = gewaehlte_quelle();
    Wert liste = Wert::array();
    bool da = gewaehlt.empty();
    for (const auto& q : t.quellen) {
        liste.push_back(Wert{{"name", q.name}, {"beschreibung", q.beschreibung}, {"monitor", q.monitor}});
        da = da || q.name == gewaehlt;
    }
    Wert w{{"quellen", std::move(liste)}, {"gewaehlt", gewaehlt}, {"fehlt", t.fehler.empty() && !da},
           {"standard", t.standard}};
    if (!t.fehler.empty()) w["fehler"] = "Die Eingänge lassen sich nicht abfragen: " + t.fehler;
    return w;
}

// The permissions in table order: name, whether granted, and the way this desktop serves it.
Wert rechte_wert() {
    const auto formen = rechte_formen();
    Wert liste = Wert::array();
    for (size_t i = 0; i < RECHTE.size(); ++i)
        liste.push_back(Wert{{"name", RECHTE[i].name}, {"frei", formen[i].frei}, {"weg", formen[i].weg}});
    return liste;
}

bool gleich_ohne_gross(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

int hexwert(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Query decoding as form fields: "+" is a blank, "%XX" a byte; a broken escape stays as it is.
std::string entschluesseln(std::string_view s) {
    std::string aus;
    aus.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            aus.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size() && hexwert(s[i + 1]) >= 0 &&
                   hexwert(s[i + 2]) >= 0) {
            aus.push_back(static_cast<char>(hexwert(s[i + 1]) * 16 + hexwert(s[i + 2])));
            i += 2;
        } else {
            aus.push_back(s[i]);
        }
    }
    return aus;
}

std::string datei_bytes(const fs::path& pfad) {
    std::ifstream ein(pfad, std::ios::binary);
    if (!ein) throw RoutenFehler("Seite „" + pfad.string() + "\" nicht lesbar");
    std::ostringstream puffer;
    puffer << ein.rdbuf();
    if (ein.bad()) throw RoutenFehler("Seite „" + pfad.string() + "\" nicht lesbar");
    return puffer.str();
}

void xdg_oeffnen(const std::string& adresse) {
    try {
        prozess_warten({"xdg-open", adresse});
    } catch (const std::exception&) {
        // the opening tool's result is not looked at, a missing tool included
    }
}

}  // namespace

// ---- waiting recordings and the latest failure ---------------------------------------------------

Dienstwege& dienstwege() {
    static Dienstwege wege;
    return wege;
}

namespace {

// The latest failure of a dictation that the user must act on, or null.
Wert stoerung_wert() {
    const auto s = letzte_stoerung();
    if (!s) return nullptr;
    return Wert{{"titel", s->titel}, {"text", s->text}, {"zeit", s->zeit}};
}

Wert wartende_wert() {
    Wert w = dienstwege().wartende ? dienstwege().wartende() : Wert{{"aufnahmen", Wert::array()}};
    w["stoerung"] = stoerung_wert();
    return w;
}

// The recordings a request names: {"name": "<file name>"} or {"alle": true}. Only names of the
// current list count: a name never reaches the file system unless it is one of the folder's own.
std::variant<std::vector<std::string>, Steuerantwort> genannte(const Wert& koerper) {
    std::vector<std::string> da;
    const Wert liste = wartende_wert();
    for (const auto& a : liste["aufnahmen"]) da.push_back(a.value("name", ""));
    if (auto alle = koerper.find("alle"); alle != koerper.end() && alle->is_boolean() && alle->get<bool>()) return da;
    auto name = koerper.find("name");
    if (name == koerper.end() || !name->is_string())
        return fehler(400, "Welche Aufnahme? „name\" (der Dateiname) oder „alle\": true angeben.");
    if (std::find(da.begin(), da.end(), name->get<std::string>()) == da.end())
        return fehler(404, "Diese Aufnahme wartet nicht (mehr).");
    return std::vector<std::string>{name->get<std::string>()};
}

std::optional<Steuerantwort> wartend_beantworten(const std::string& methode, const std::string& pfad,
                                                 const Wert& koerper) {
    if (methode == "GET" && pfad == "/api/wartend") return json(wartende_wert());
    if (methode != "POST" || (pfad != "/api/wartend-senden" && pfad != "/api/wartend-loeschen")) return std::nullopt;
    const bool senden = pfad == "/api/wartend-senden";
    const auto& weg = senden ? dienstwege().nachreichen : dienstwege().loeschen;
    if (!weg) return fehler(503, "Wartende Aufnahmen gibt es nur im laufenden Orvane.");
    auto namen = genannte(koerper);
    if (auto* antwort = std::get_if<Steuerantwort>(&namen)) return *antwort;
    Wert w = weg(std::get<std::vector<std::string>>(namen));
    const Wert stand = wartende_wert();
    w["aufnahmen"] = stand["aufnahmen"];
    w["stoerung"] = stand["stoerung"];
    return json(w);
}

}  // namespace

std::optional<std::string> Anfrage::kopf_wert(std::string_view name) const {
    for (const auto& [n, w] : kopf)
        if (gleich_ohne_gross(n, name)) return w;
    return std::nullopt;
}

std::string ziel_pfad(std::string_view ziel) { return std::string(ziel.substr(0, ziel.find_first_of("?#"))); }

std::optional<std::string> abfrage_wert(std::string_view ziel, std::string_view name) {
    const auto frage = ziel.find('?');
    if (frage == std::string_view::npos) return std::nullopt;
    std::string_view abfrage = ziel.substr(frage + 1);
    abfrage = abfrage.substr(0, abfrage.find('#'));
    while (!abfrage.empty()) {
        const auto ende = abfrage.find_first_of("&;");
        const std::string_view teil = abfrage.substr(0, ende);
        abfrage = ende == std::string_view::npos ? std::string_view{} : abfrage.substr(ende + 1);
        const auto gleich = teil.find('=');
        if (gleich == std::string_view::npos) continue;  // a parameter without a value counts as absent
        if (entschluesseln(teil.substr(0, gleich)) != name) continue;
        std::string wert = entschluesseln(teil.substr(gleich + 1));
        if (!wert.empty()) return wert;
    }
    return std::nullopt;
}

bool gleich_konstant(std::string_view a, std::string_view b) {
    // Every byte of b is looked at whatever a holds; only the lengths shape the time.
    unsigned char unterschied = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < b.size(); ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unterschied |= static_cast<unsigned char>(x ^ static_cast<unsigned char>(b[i]));
    }
    return unterschied == 0;
}

bool erlaubt(std::string_view ziel, const std::string& token) {
    const std::string t = abfrage_wert(ziel, "t").value_or("");
    return !token.empty() && gleich_konstant(t, token);
}

std::string token_neu() {
    std::array<unsigned char, 16> roh{};
    std::size_t da = 0;
    while (da < roh.size()) {
        const ssize_t n = ::getrandom(roh.data() + da, roh.size() - da, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "Zufallsquelle");
        }
        da += static_cast<std::size_t>(n);
    }
    static constexpr char ABC[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string aus;
    unsigned puffer = 0;
    int bits = 0;
    for (unsigned char b : roh) {
        puffer = (puffer << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            aus.push_back(ABC[(puffer >> bits) & 0x3f]);
        }
    }
    if (bits > 0) aus.push_back(ABC[(puffer << (6 - bits)) & 0x3f]);
    return aus;
}

const std::string& TOKEN() {
    static const std::string token = token_neu();
    return token;
}

namespace {

// JSON has no NaN or Infinity: a page could not read an answer holding one.
Wert endlich(const Wert& w) {
    if (w.is_number_float() && !std::isfinite(w.get<double>())) return nullptr;
    if (w.is_array() || w.is_object()) {
        Wert neu = w;
        for (auto& teil : neu) teil = endlich(teil);
        return neu;
    }
    return w;
}

}  // namespace

std::string json_antwort(const Wert& wert) { return json_zeile(endlich(wert)); }

Steuerung::Steuerung(int port, std::string token, Steuerwege wege)
    : port_(port), token_(std::move(token)), wege_(std::move(wege)), pegel_(std::make_shared<Pegelwache>()) {
    if (!wege_.app_bauen) wege_.app_bauen = [] { return app_bauen(); };
    if (!wege_.oeffnen) wege_.oeffnen = xdg_oeffnen;
    if (wege_.seite.empty()) wege_.seite = ressource("oberflaeche.html");
    if (!wege_.verbindung_pruefen) wege_.verbindung_pruefen = [] { return verbindung_pruefen(); };
}

bool Steuerung::eigener_rechner(const std::optional<std::string>& host) const {
    if (!host) return false;
    const std::string p = ":" + std::to_string(port_);
    return *host == "127.0.0.1" + p || gleich_ohne_gross(*host, "localhost" + p);
}

bool Steuerung::eigene_herkunft(const std::string& origin) const {
    const std::string p = ":" + std::to_string(port_);
    return origin == "http://127.0.0.1" + p || gleich_ohne_gross(origin, "http://localhost" + p);
}

std::optional<Steuerantwort> Steuerung::vorpruefen(const Anfrage& a) const {
    // A page of another site reaching this port through a name of its own (DNS rebinding) names
    // that site as Host; a page of another site posting here names itself as Origin.
    // Two Host headers leave open which site is asked; proxies and this check could each take another.
    if (std::count_if(a.kopf.begin(), a.kopf.end(), [](const auto& f) { return gleich_ohne_gross(f.first, "Host"); }) > 1)
        return fehler(400, "Mehrere Host-Angaben.");
    if (!eigener_rechner(a.kopf_wert("Host"))) return fehler(403, "Fremder Host.");
    if (a.methode != "GET" && a.methode != "POST") return fehler(501, "Methode nicht unterstützt.");
    if (a.methode == "GET" && ziel_pfad(a.ziel) == "/gesund") return json(Wert{{"programm", "sprechwerk"}, {"daten", daten_kennung()}});
    if (!erlaubt(a.ziel, token_)) {
        // A bookmark of an earlier start lands here in a browser: tell the user in words.
        if (a.methode == "GET" && ziel_pfad(a.ziel) == "/")
            return Steuerantwort{403, "text/html; charset=utf-8",
                                 "<!doctype html><html lang=\"de\"><meta charset=\"utf-8\"><title>Orvane</title>"
                                 "<p>Zugang verweigert: Diese Adresse gilt nicht (mehr). Jeder Start von Orvane hat "
                                 "eine neue. Öffne die Einstellungen über das Orvane-Symbol oder mit "
                                 "„sprechwerk --oberflaeche\".</p></html>\n"};
        return fehler(403, "Zugang verweigert: Adresse ohne gültigen Schlüssel.");
    }
    if (a.methode == "POST") {
        if (auto herkunft = a.kopf_wert("Origin"); herkunft && !eigene_herkunft(*herkunft))
            return fehler(403, "Fremde Herkunft.");
        if (a.kopf_wert("Transfer-Encoding")) return fehler(411, "Anfrage ohne Längenangabe.");
        const std::string laenge = getrimmt(a.kopf_wert("Content-Length").value_or(""));
        std::size_t n = 0;
        if (!laenge.empty()) {
            auto [ende, ec] = std::from_chars(laenge.data(), laenge.data() + laenge.size(), n);
            if (ec == std::errc::result_out_of_range) return fehler(413, "Anfrage zu groß (höchstens 1 MiB).");
            if (ec != std::errc() || ende != laenge.data() + laenge.size())
                return fehler(400, "Ungültige Längenangabe.");
        }
        if (n > KOERPER_GRENZE) return fehler(413, "Anfrage zu groß (höchstens 1 MiB).");
    }
    return std::nullopt;
}

Steuerantwort Steuerung::beantworten(const Anfrage& a) const {
    if (auto frueh = vorpruefen(a)) return *frueh;
    const std::string pfad = ziel_pfad(a.ziel);
    if (a.methode == "GET") return get(a.ziel);
    Wert koerper = Wert::object();
    if (!a.koerper.empty()) {
        try {
            koerper = json_lesen(a.koerper);
        } catch (const JsonFehler& e) {
            return fehler(400, std::string("Anfrage ist kein gültiges JSON (") + e.what() + ").");
        }
    }
    if (!koerper.is_object()) return fehler(400, "Anfrage ist kein JSON-Objekt.");
    return post(pfad, koerper);
}

Steuerantwort Steuerung::get(const std::string& ziel) const {
    const std::string pfad = ziel_pfad(ziel);
    if (auto w = wartend_beantworten("GET", pfad, Wert::object())) return *w;
    if (pfad == "/") return {200, "text/html; charset=utf-8", datei_bytes(wege_.seite)};
    if (pfad == "/api/system") {
        std::error_code ec;
        const bool app = systeminstallation() || fs::exists(APP(), ec);
        return json(Wert{{"autostart", autostart_an()},
                         {"app", app},
                         {"fn_belegt", fn_belegt()},
                         {"rechte", rechte_wert()},
                         {"sitzung", wayland_sitzung() ? "wayland" : "x11"},
                         {"mithoerer", nutzer_tasten().unten().has_value()},
                         {"tasten", tastenliste()}});
    }
    if (pfad == "/api/taste-aufnehmen") return json(fang_stand());
    if (pfad == "/api/stand") {
        Wert verbrauch = monatsverbrauch();
        verbrauch["gespart"] = gespart_stand();
        verbrauch["tage"] = tagesminuten(30);
        Wert dienst = dienst_gemerkt();
        std::vector<std::string> hinweise;
        Wert einstellungen = konfig_gezeigt(konfig(), hinweise);
        if (const std::string taste = konfig_text(einstellungen, "taste"); !tastenname(taste))
            hinweise.push_back(taste_unbekannt_zeile(taste));
        if (auto it = verbrauch.find("kaputt"); it != verbrauch.end() && it->is_string())
            hinweise.push_back(it->get<std::string>() + " (nicht mitgezählt)");
        if (auto a = adresse_hinweis(einstellungen)) hinweise.push_back(*a);
        if (auto p = prompt_hinweis(einstellungen)) hinweise.push_back(*p);
        if (auto s = sprache_hinweis(einstellungen)) hinweise.push_back(*s);
        return json(Wert{{"verbrauch", std::move(verbrauch)},
                         {"dienst", std::move(dienst)},
                         {"einstellungen", std::move(einstellungen)},
                         {"hinweise", hinweise}});
    }
    if (pfad == "/api/verlauf") {
        Wert verlauf = verlauf_lesen();
        verlauf["an"] = konfig_wahr(konfig(), "verlauf");
        return json(verlauf);
    }
    // Microphone: the sound server's inputs and the live level of one of them.
    if (pfad == "/api/mikrofone") return json(mikrofone());
    if (pfad == "/api/pegel-live") {
        const std::string quelle = abfrage_wert(ziel, "quelle").value_or(gewaehlte_quelle());
        const Pegelwache::Stand s = pegel_->abfragen(quelle);
        Wert w{{"pegel", s.pegel}, {"quelle", s.quelle}};
        if (!s.fehler.empty()) w["fehler"] = s.fehler;
        return json(w);
    }
    // The guided first start: the page's trial dictation, asked for while the page waits.
    if (pfad == "/api/probediktat") return json(probe_stand());
    return fehler(404, "Nicht gefunden.");
}

namespace {

// The first key of a record that einstellungen_pruefen refuses, for the page to mark its field.
std::string falscher_schluessel(const Wert& satz) {
    for (const auto& [name, wert] : satz.items())
        if (einstellungen_pruefen(Wert{{name, wert}})) return name;
    return "";
}

Steuerantwort abgewiesen(const std::string& grund, const std::string& feld) {
    Wert w{{"fehler", grund}};
    if (!feld.empty()) w["feld"] = feld;
    return json(w, 400);
}

// The record with base values: {"aenderungen": {...}, "geladen": {...}} and nothing else.
std::optional<Steuerantwort> form_pruefen(const Wert& koerper) {
    for (const auto& [name, wert] : koerper.items()) {
        if (name != "aenderungen" && name != "geladen")
            return abgewiesen("Neben „aenderungen\" und „geladen\" ist „" + name + "\" nicht vorgesehen.", "");
        if (!wert.is_object()) return abgewiesen("„" + name + "\" muss ein JSON-Objekt sein.", "");
    }
    // A loaded value is compared, never stored: only its key must be a setting.
    const Wert geladen = koerper.value("geladen", Wert::object());
    for (const auto& [name, wert] : geladen.items())
        if (!einstellung(name)) return abgewiesen("Unbekannte Einstellung „" + name + "\" in „geladen\".", name);
    return std::nullopt;
}

std::string namen_liste(const std::vector<std::string>& namen) {
    std::string aus;
    for (const auto& n : namen) aus += (aus.empty() ? "„" : ", „") + n + "\"";
    return aus;
}

// The longest a check of unsaved values may take: the page waits for it.
constexpr auto PROBE_FRIST = std::chrono::seconds(15);

// {"einstellungen": {...}}: the values laid over the stored settings in memory only, checked
// against the table like a save, and the connection tried with them. One check at a time.
Steuerantwort verbindung_probe(const Wert& koerper) {
    const auto it = koerper.find("einstellungen");
    if (it == koerper.end() || !it->is_object()) return abgewiesen("„einstellungen\" muss ein JSON-Objekt sein.", "");
    if (auto grund = einstellungen_pruefen(*it)) return abgewiesen(*grund, falscher_schluessel(*it));
    static std::mutex pruefend;
    std::unique_lock lock(pruefend, std::try_to_lock);
    if (!lock.owns_lock()) return json(Wert{{"ok", false}, {"zeile", "Eine Prüfung läuft bereits."}});
    Wert k = konfig();
    for (const auto& [name, wert] : it->items()) k[name] = wert;
    const Pruefung p = verbindung_pruefen(k, std::chrono::steady_clock::now() + PROBE_FRIST);
    return json(Wert{{"ok", p.ok}, {"zeile", p.zeile}});
}

}  // namespace

Steuerantwort Steuerung::einstellungen_speichern(const Wert& koerper) const {
    const bool mit_stand = koerper.contains("aenderungen");
    if (mit_stand)
        if (auto falsch = form_pruefen(koerper)) return *falsch;
    const Wert& aenderung = mit_stand ? koerper["aenderungen"] : koerper;
    // A record that does not fit the table is refused as a whole: nothing is written.
    if (auto grund = einstellungen_pruefen(aenderung)) return abgewiesen(*grund, falscher_schluessel(aenderung));
    if (const auto unbekannt = unbekannte_taste(aenderung)) return abgewiesen(*unbekannt, "taste");
    Wert gespeichert;
    try {
        if (mit_stand) {
            Ueberlagerung u = konfig_ueberlagern_wenn(aenderung, koerper.value("geladen", Wert::object()));
            if (!u.konflikte.empty())
                return json(Wert{{"fehler", "Inzwischen anderswo geändert: " + namen_liste(u.konflikte) + "."},
                                 {"konflikte", u.konflikte},
                                 {"einstellungen", u.satz}},
                            409);
            gespeichert = std::move(u.satz);
        } else {
            gespeichert = konfig_ueberlagern(aenderung);
        }
    } catch (const std::system_error& e) {
        // A full disk and the like: the page says why, and the stored file stays as it was.
        return fehler(500, std::string("Einstellungen ließen sich nicht speichern: ") + e.what());
    }
    // Switched off, the history goes at once: nothing of it stays on the disk.
    if (!konfig_wahr(gespeichert, "verlauf")) verlauf_loeschen();
    if (wege_.nach_speichern) wege_.nach_speichern(gespeichert);
    try {
        payg_spiegeln(gespeichert);
    } catch (const std::exception& e) {
        zeile(std::string("Weiterdiktieren nicht übertragen: ") + e.what());
        // Stored all the same: where the pay-as-you-go setting matters (on, or changed by this save)
        // the answer carries the failure beside the record, for the page to say.
        if (!konfig_wahr(gespeichert, "payg") && !aenderung.contains("payg") && !aenderung.contains("payg_limit_eur"))
            return json(gespeichert);
        Wert antwort = gespeichert;
        antwort["warnung"] = std::string("Gespeichert, aber „Weiterdiktieren nach Verbrauch“ ging nicht an den "
                                         "Dienst: ") + e.what() + " — beim nächsten Speichern wird es erneut übertragen.";
        return json(antwort);
    }
    return json(gespeichert);
}

Steuerantwort Steuerung::post(const std::string& pfad, const Wert& koerper) const {
    if (auto w = wartend_beantworten("POST", pfad, koerper)) return *w;
    if (pfad == "/api/einstellungen") return einstellungen_speichern(koerper);
    if (pfad == "/api/taste-aufnehmen") {
        // {"aus": true}: a page that watched the keys is done, the next press dictates again.
        if (koerper.contains("aus") && wahrheit(koerper["aus"])) {
            tasten_fang().beenden();
            return json(fang_stand());
        }
        // The running listener reports the next key; without one there is nothing to ask.
        if (!nutzer_tasten().unten())
            return json(Wert{{"fehler", "Es läuft kein Tastatur-Mithörer, der eine Taste sehen könnte."}});
        tasten_fang().beginnen();
        return json(fang_stand());
    }
    if (pfad == "/api/autostart") {
        auto it = koerper.find("an");
        return json(Wert{{"autostart", autostart_setzen(it != koerper.end() && wahrheit(*it))}});
    }
    if (pfad == "/api/oeffnen") {
        auto it = koerper.find("ziel");
        const std::string ziel = it != koerper.end() && it->is_string() ? it->get<std::string>() : "";
        if (ziel != "impressum" && ziel != "datenschutz") return fehler(404, "Unbekanntes Ziel.");
        const std::string adresse = std::string(WEBSEITE) + "/" + ziel;
        wege_.oeffnen(adresse);
        return json(Wert{{"geoeffnet", adresse}});
    }
    if (pfad == "/api/app-bauen") {
        // A second assembly would share the build folder and the target with the running one.
        static std::mutex bau_riegel;
        std::unique_lock bauend(bau_riegel, std::try_to_lock);
        if (!bauend.owns_lock()) return json(Wert{{"fehler", "Eine Installation läuft bereits."}});
        try {
            return json(Wert{{"pfad", wege_.app_bauen().string()}});
        } catch (const AppFehler& e) {
            const std::string text = e.what();
            return json(Wert{{"fehler", text.empty() ? "Anlegen fehlgeschlagen" : text}});
        }
    }
    if (pfad == "/api/verlauf-loeschen") {
        if (!verlauf_loeschen()) return fehler(500, "Der Verlauf ließ sich nicht löschen.");
        return json(Wert{{"eintraege", Wert::array()}, {"an", konfig_wahr(konfig(), "verlauf")}});
    }
    if (pfad == "/api/verbindung") {
        // The stored settings are checked; the body carries nothing.
        const Pruefung p = wege_.verbindung_pruefen();
        return json(Wert{{"ok", p.ok}, {"zeile", p.zeile}});
    }
    // The settings window to the front: a second start and --oberflaeche ask here before they
    // fall back to the browser.
    if (pfad == "/api/fenster") {
        const std::optional<std::string> grund =
            wege_.fenster_holen ? wege_.fenster_holen() : std::optional<std::string>("Dieses Orvane zeigt kein Fenster.");
        if (!grund) return json(Wert{{"fenster", true}});
        return json(Wert{{"fenster", false}, {"grund", *grund}});
    }
    // The guided first start: the connection checked with values not saved yet, and the page's
    // trial dictation.
    if (pfad == "/api/verbindung-probe") return verbindung_probe(koerper);
    if (pfad == "/api/probediktat") {
        if (koerper.contains("aus") && wahrheit(koerper["aus"])) probediktat().beenden();
        else probediktat().beginnen();
        return json(probe_stand());
    }
    return fehler(404, "Nicht gefunden.");
}

}  // namespace orvane

namespace orvane {

std::unique_ptr<Steuerdienst> steuerserver_starten(NachSpeichern nach_speichern, FensterHolen fenster_holen) {
    return std::make_unique<Steuerdienst>([&](int port) {
        Steuerwege wege;
        wege.nach_speichern = std::move(nach_speichern);
        wege.fenster_holen = std::move(fenster_holen);
        return Steuerung(port, TOKEN(), std::move(wege));
    });
}

}  // namespace orvane
