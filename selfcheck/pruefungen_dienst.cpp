// Checks of the transport, the service answer, the time tail, the costs and the ledger sums.
#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "ledger/verbrauch.hpp"
#include "selfcheck/pruefen.hpp"
#include "service/dienst.hpp"

#include <cmath>
#include <ctime>
#include <fstream>

namespace orvane::selbstpruefung {
namespace fs = std::filesystem;

void Ersatzleitung::scheitern(Leitungsbild::Moment jetzt) const {
    if (bild_.moment != jetzt) return;
    switch (bild_.fehler) {
        case Leitungsbild::Fehler::zeitlimit: throw ZEITLIMIT("Zeitlimit (Ersatzverbindung)");
        case Leitungsbild::Fehler::zurueckgesetzt: throw NetzFehler("Verbindung zurückgesetzt (Ersatzverbindung)");
        case Leitungsbild::Fehler::keiner: break;
    }
}

void Ersatzleitung::senden(const std::string&, const std::string& ziel, const std::string&, const Kopf&) {
    ++zaehler_->gesendet;
    zaehler_->ziele.push_back(ziel);
    scheitern(Leitungsbild::Moment::senden);
}

Antwort Ersatzleitung::lesen() {
    scheitern(Leitungsbild::Moment::antwort);
    return Antwort{bild_.status, "", {}, bild_.koerper};
}

// Until a case sets its own factory, none may reach the network.
Leitungstausch::Leitungstausch()
    : alte_fabrik_(_leitung_neu_ersetzen([](const std::string& adresse) -> VerbindungZeiger {
          throw Pruefungsfehler("der Selbsttest wollte eine echte Verbindung zu " + adresse + " öffnen");
      })),
      alter_platz_(_leitung_tauschen({})) {}

Leitungstausch::~Leitungstausch() {
    _leitung_neu_ersetzen(alte_fabrik_);
    _leitung_tauschen(std::move(alter_platz_));
}

std::shared_ptr<Leitungszaehler> Leitungstausch::fabrik(const Leitungsbild& bild) {
    auto zaehler = std::make_shared<Leitungszaehler>();
    fabrik([bild, zaehler](const std::string&) -> VerbindungZeiger {
        return std::make_unique<Ersatzleitung>(bild, zaehler);
    });
    return zaehler;
}

void Leitungstausch::fabrik(Fabrik f) { _leitung_neu_ersetzen(std::move(f)); }

namespace {

const std::string ADRESSE = "https://sprechwerk.selbsttest.invalid";
const std::string ENDPUNKT = "/v1/sprechwerk";

using Bild = Leitungsbild;

// A parked connection substitute for `adresse`, parked `alter` seconds ago.
std::shared_ptr<Leitungszaehler> parken(const Bild& bild, const std::string& adresse, double alter,
                                        Verbindung** geparkt = nullptr) {
    auto zaehler = std::make_shared<Leitungszaehler>();
    auto v = std::make_unique<Ersatzleitung>(bild, zaehler);
    if (geparkt) *geparkt = v.get();
    _leitung_tauschen(Geparkt{std::move(v), adresse, monoton() - alter});
    return zaehler;
}

enum class Ausgang { antwort, zeitlimit, netz };

// One POST of one byte through the transport; answers how it ended.
Ausgang posten(const Selbsttestwege& wege, const std::string& adresse = ADRESSE, Wert* antwort = nullptr) {
    try {
        Wert w = wege.senden(adresse, ENDPUNKT, "x", {}, 2);
        if (antwort) *antwort = std::move(w);
        return Ausgang::antwort;
    } catch (const ZEITLIMIT&) {
        return Ausgang::zeitlimit;
    } catch (const NetzFehler&) {
        return Ausgang::netz;
    }
}

void zeitlimit_schlaegt_durch(const Selbsttestwege& wege) {
    Leitungstausch tausch;
    auto z = tausch.fabrik(Bild{Bild::Fehler::zeitlimit, Bild::Moment::antwort});
    pruefen(posten(wege) == Ausgang::zeitlimit, "ein Zeitlimit muss durchschlagen, nicht verschluckt werden");
    pruefen(z->gesendet == 1,
            format("nach einem Zeitlimit darf dieselbe Aufnahme nicht noch einmal los (%d Versuche)", z->gesendet));
}

void nie_angekommen_wird_wiederholt(const Selbsttestwege& wege) {
    Leitungstausch tausch;
    auto z = tausch.fabrik(Bild{Bild::Fehler::zurueckgesetzt, Bild::Moment::senden});
    pruefen(posten(wege) == Ausgang::netz, "der zweite Versuch scheitert hier genauso");
    pruefen(z->gesendet == 2, format("was nie ankam, gehört wiederholt (%d)", z->gesendet));
}

// A parked connection the service has closed is passed by before anything goes out on it.
void tote_vorwaermung(const Selbsttestwege& wege) {
    Leitungstausch tausch;
    Bild zu;
    zu.vom_dienst_zu = true;
    auto geparkt = parken(zu, ADRESSE, 0.0);
    auto neu = tausch.fabrik(Bild{});
    pruefen(posten(wege) == Ausgang::antwort && neu->gesendet == 1, "eine tote Vorwärmung darf kein Sprechwerk kosten");
    pruefen(geparkt->gesendet == 0 && geparkt->geschlossen == 1, "eine tote Vorwärmung gehört geschlossen, nicht benutzt");
}

// A connection that breaks once the whole request is out: the service may have it, so it never
// goes a second time, parked connection or not.
void ganz_gesendet_nie_zweimal(const Selbsttestwege& wege) {
    Leitungstausch tausch;
    const Bild tot{Bild::Fehler::zurueckgesetzt, Bild::Moment::antwort};
    auto geparkt = parken(tot, ADRESSE, 0.0);
    auto neu = tausch.fabrik(Bild{});
    pruefen(posten(wege) == Ausgang::netz, "ein Abbruch nach dem Senden muss durchschlagen, nicht in Stille enden");
    pruefen(geparkt->gesendet + neu->gesendet == 1,
            format("was ganz gesendet war, darf nicht noch einmal los (%d Versuche)", geparkt->gesendet + neu->gesendet));
}

void vorwaermung_wird_benutzt(const Selbsttestwege& wege) {
    Leitungstausch tausch;
    auto z = parken(Bild{}, ADRESSE, 0.0);
    tausch.fabrik([](const std::string&) -> VerbindungZeiger {
        throw Pruefungsfehler("die vorgewärmte Verbindung wurde nicht benutzt");
    });
    Wert antwort;
    posten(wege, ADRESSE, &antwort);
    const Wert text = antwort.is_object() ? antwort.value("text", Wert()) : Wert();
    pruefen(text == "gut", text.dump());
    pruefen(z->gesendet == 1 && z->geschlossen == 1, "keine offenen Sockets hinterlassen");
}

void unterpfad(const Selbsttestwege& wege) {
    Leitungstausch tausch;
    auto z = tausch.fabrik(Bild{});
    posten(wege, ADRESSE + "/orvane");
    std::string wege_text;
    for (const auto& ziel : z->ziele) wege_text += (wege_text.empty() ? "" : ", ") + ziel;
    pruefen(z->ziele == std::vector<std::string>{"/orvane" + ENDPUNKT}, wege_text);
    posten(wege);
    const std::string ohne = z->ziele.empty() ? "" : z->ziele.back();
    pruefen(z->ziele.size() == 2 && ohne == ENDPUNKT, format("ohne Unterpfad darf nichts dazukommen: %s", ohne.c_str()));
}

void abgelehnt_ist_kein_erfolg(const Selbsttestwege& wege) {
    Leitungstausch tausch;
    Bild bild;
    bild.status = 401;
    bild.koerper = R"({"fehler": "kein Zugang"})";
    tausch.fabrik(bild);
    try {
        posten(wege);
    } catch (const HttpFehler& e) {
        pruefen(e.status == 401, std::to_string(e.status));
        return;
    }
    throw Pruefungsfehler("401 darf nicht als Erfolg durchgehen");
}

// The slot holding a connection that must not be used: a new one comes from the factory.
void platz_taugt_nicht(const std::string& geparkte_adresse, double alter, const char* text,
                       const char* schliessen_text) {
    Leitungstausch tausch;
    Verbindung* alt = nullptr;
    auto z_alt = parken(Bild{}, geparkte_adresse, alter, &alt);
    Verbindung* gemacht = nullptr;
    tausch.fabrik([&gemacht](const std::string&) -> VerbindungZeiger {
        auto v = std::make_unique<Ersatzleitung>(Bild{}, std::make_shared<Leitungszaehler>());
        gemacht = v.get();
        return v;
    });
    Genommen g = _leitung_holen(ADRESSE);
    pruefen(!g.gewaermt && g.verbindung.get() == gemacht && gemacht != alt, text);
    if (schliessen_text) pruefen(z_alt->geschlossen == 1, schliessen_text);
}

}  // namespace

void transport(const Selbsttestwege& wege) {
    zeitlimit_schlaegt_durch(wege);
    nie_angekommen_wird_wiederholt(wege);
    tote_vorwaermung(wege);
    ganz_gesendet_nie_zweimal(wege);
    vorwaermung_wird_benutzt(wege);
    unterpfad(wege);
    abgelehnt_ist_kein_erfolg(wege);
    platz_taugt_nicht(ADRESSE, LIEGEZEIT + 1.0, "eine zu alte Verbindung gilt als tot", "und sie muss geschlossen werden");
    platz_taugt_nicht("https://anderswo.selbsttest.invalid", 0.0, "eine Verbindung zu einem anderen Ziel taugt nicht",
                      nullptr);
}

void alte_antwort() {
    Leitungstausch tausch;
    Bild alt;
    alt.koerper = R"({"text": "Der Text.", "sekunden": 9, "token_ein": 40, "token_aus": 12})";
    tausch.fabrik(alt);
    const fs::path datei = probedatei("sprechwerk-probe-server.m4a", 100);
    Wegraeumen weg(datei);
    const Diktat d = ueber_server(datei, ADRESSE, "selbsttest");
    pruefen(d.text == "Der Text." && d.sekunden == 9.0 && d.nutzung.prompt_tokens == 40,
            format("Antwort ohne Zeitangaben falsch gelesen: „%s\", %.1f s, %lld Eingabe-Token", d.text.c_str(),
                   d.sekunden, d.nutzung.prompt_tokens.value_or(-1)));
    pruefen(d.dienst_sek == 0.0, "ohne Zeitangaben des Dienstes wird nichts erfunden");
    pruefen(zeitzeile(2.0, d.dienst_sek) == " · 2,0 s gewartet",
            "gegen die alte Fassung bleibt es bei der schlichten Zeile");
}

void zeitzeile_und_wiederholung() {
    pruefen(zeitzeile(std::nullopt).empty(), "ohne Wartezeit darf kein Trennpunkt übrig bleiben");
    pruefen(zeitzeile(2.7) == " · 2,7 s gewartet", "ohne Messung keine erfundene Aufteilung");
    const std::string geteilt = zeitzeile(8.0, 1.3);
    pruefen(geteilt == " · 8,0 s gewartet (1,3 s beim Dienst, 6,7 s unterwegs)", geteilt);
    pruefen(zeitzeile(1.2, 1.4).find("0,0 s unterwegs") != std::string::npos,
            "misst der Dienst mehr, als der Client gewartet hat, darf keine negative Zeit dastehen");
    pruefen(nochmal(502) && nochmal(429), "502 und 429 gehören wiederholt");
    pruefen(!nochmal(400) && !nochmal(401) && !nochmal(413),
            "was der Dienst ablehnt, wird durch Wiederholen nicht besser");
    for (int versuch = 0; versuch <= 3; ++versuch) {
        const double p = _pause(versuch);
        pruefen(p >= 0.25 && p <= 4.0, "Pausen bleiben im Rahmen");
    }
}

void kosten_grundlagen() {
    pruefen(kosten(60.0, {}) > 0.0, "eine Minute Audio muss etwas kosten");
    pruefen(kosten(60.0, Nutzung{std::nullopt, std::nullopt}) == kosten(60.0, {}),
            "fehlende Token-Zahlen müssen wie keine zählen");
    pruefen(kosten(0.0, Nutzung{1000, 100}) > 0.0, "Token müssen auch ohne Audio etwas kosten");
}

void kosten_konstanten() {
    pruefen(std::fabs(kosten(60.0, {}) - PREIS_AUDIO_MIN) < 1e-9, "eine Minute Audio");
    pruefen(kosten(0.0, Nutzung{1000000, std::nullopt}) == 1.5, "Eingabe-Token");
    pruefen(kosten(0.0, Nutzung{std::nullopt, 1000000}) == 7.5, "Ausgabe-Token");
    pruefen(kosten(30.0, {}) < kosten(60.0, {}), "längeres Audio kostet mehr");
    pruefen(kosten(60.0, Nutzung{99, 99}) > kosten(60.0, {}), "Aufräumen kostet extra");
}

namespace {

std::string monatsanfang() {
    const std::time_t jetzt = std::time(nullptr);
    std::tm t{};
    localtime_r(&jetzt, &t);
    char puffer[16];
    std::strftime(puffer, sizeof puffer, "%Y-%m-01", &t);
    return puffer;
}

long long ganz(const Wert& satz, const char* feld) {
    const Wert v = satz.value(feld, Wert());
    return v.is_number() ? static_cast<long long>(v.get<double>()) : -1;
}

}  // namespace

void verbrauch_summen() {
    const fs::path echt = LOG();
    const fs::path liste = probeordner() / "sprechwerk-selbsttest.tsv";
    Wegraeumen weg(liste);
    LOG_ersetzen(liste);
    struct Zurueck {
        fs::path p;
        ~Zurueck() { LOG_ersetzen(p); }
    } zurueck{echt};

    const std::string tag = monatsanfang();
    {
        std::ofstream aus(liste, std::ios::binary);
        aus << tag << "T09:00:00\t36000\t0\t0\t1.800000\t900\n"
            << tag << "T10:00:00\t3600\t0\t0\t0.180000\t100\n"
            << "2020-01-01T10:00:00\t99999\t0\t0\t9.990000\t50\n"
            << "2020-01-02T10:00:00\t60\t0\t0\t0.003000\n";
        if (!aus.flush()) throw std::runtime_error("Verbrauchsliste " + liste.string() + " ließ sich nicht schreiben");
    }
    const Wert satz = monatsverbrauch();
    const std::string ganz_text = satz.dump();
    pruefen(ganz(satz, "sprechwerke") == 2 && ganz(satz, "sekunden") == 39600, ganz_text);
    pruefen(std::fabs(satz.value("kosten_usd", 0.0) - 1.98) < 1e-9, ganz_text);
    pruefen(ganz(satz, "ueber_sekunden") == 3600, "eine Stunde über dem Kontingent");
    pruefen(ganz(satz, "woerter") == 1000, ganz_text);
    const Wert gesamt = satz.value("gesamt", Wert::object());
    pruefen(ganz(gesamt, "sprechwerke") == 4, "Gesamtzahl über alle Monate");
    pruefen(ganz(gesamt, "woerter") == 1050, "Zeile ohne Wortspalte darf nicht abstürzen");
}

}  // namespace orvane::selbstpruefung
