#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "calibration/kalibrierung.hpp"
#include "dictation/verarbeiten.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <atomic>
#include <functional>
#include <optional>
#include <cmath>
#include <sys/stat.h>
#include <thread>

namespace orvane {
namespace {
namespace fs = std::filesystem;
using test::datei_lesen;
using test::datei_schreiben;

using test::ausgabe_von;

TEST(Einstellungsdatei, SchreibtJedesFormatZeichenGenau) {
    test::TempHeim heim;
    konfig_speichern(Wert::parse(R"({"fachwoerter": ["Füllwörter", "a\"b\\c\u0001\n"], "kontingent_stunden": 10,
        "empfindlichkeit": "-3.5", "stil": "", "taste": "ctrl", "zwischenablage_behalten": false,
        "payg_cent_min": 12, "payg_limit_eur": 1e22, "server": "https://dienst.example"})"));
    EXPECT_EQ(datei_lesen(KONFIG()),
              "{\n"
              "  \"fachwoerter\": [\n"
              "    \"Füllwörter\",\n"
              "    \"a\\\"b\\\\c\\u0001\\n\"\n"
              "  ],\n"
              "  \"kontingent_stunden\": 10.0,\n"
              "  \"empfindlichkeit\": -3.5,\n"
              "  \"stil\": \"\",\n"
              "  \"taste\": \"ctrl\",\n"
              "  \"zwischenablage_behalten\": false,\n"
              "  \"payg_cent_min\": 12,\n"
              "  \"payg_limit_eur\": 1e+22,\n"
              "  \"server\": \"https://dienst.example\"\n"
              "}");
}

TEST(Einstellungsdatei, LeereListeUndLeeresObjekt) {
    test::TempHeim heim;
    konfig_speichern(Wert::parse(R"({"fachwoerter": []})"));
    EXPECT_EQ(datei_lesen(KONFIG()), "{\n  \"fachwoerter\": []\n}");
    konfig_speichern(Wert::parse(R"({"kontingent_stunden": "viel"})"));
    EXPECT_EQ(datei_lesen(KONFIG()), "{}");
}

TEST(Einstellungsdatei, GleitzahlenKuerzestUndMitPunkt) {
    const std::pair<double, const char*> faelle[] = {
        {10.0, "10.0"},    {0.1, "0.1"},         {-0.0, "-0.0"},       {1e16, "1e+16"},   {1e15, "1000000000000000.0"},
        {1.5e-5, "1.5e-05"}, {0.0001, "0.0001"}, {123456.789, "123456.789"}, {1.0 / 3, "0.3333333333333333"},
        {NAN, "NaN"},      {INFINITY, "Infinity"}, {-INFINITY, "-Infinity"}, {5e-324, "5e-324"}};
    for (auto [zahl, text] : faelle) {
        EXPECT_EQ(zahl_text(zahl), text);
        double zurueck = json_lesen(text).get<double>();
        if (std::isnan(zahl)) {
            EXPECT_TRUE(std::isnan(zurueck));
        } else {
            EXPECT_EQ(zurueck, zahl) << text;
        }
    }
}

TEST(Einstellungsdatei, NichtEndlicheWerteHinUndZurueck) {
    test::TempHeim heim;
    konfig_speichern(Wert::parse(R"({"empfindlichkeit": "nan", "kontingent_stunden": "inf", "payg_limit_eur": "-Infinity"})"));
    EXPECT_EQ(datei_lesen(KONFIG()),
              "{\n  \"kontingent_stunden\": Infinity,\n  \"empfindlichkeit\": NaN,\n  \"payg_limit_eur\": -Infinity\n}");
    Wert k = konfig();
    EXPECT_TRUE(std::isnan(k["empfindlichkeit"].get<double>()));
    EXPECT_EQ(k["kontingent_stunden"].get<double>(), INFINITY);
    EXPECT_EQ(k["payg_limit_eur"].get<double>(), -INFINITY);
}

struct Umwandlung {
    const char* werte;
    const char* erwartet;  // the accepted record
};

TEST(Speichern, WandeltJedenWertNachDemTypSeinerVorgabe) {
    const Umwandlung faelle[] = {
        // truth of booleans
        {R"({"toene": "false"})", R"({"toene": true})"},
        {R"({"toene": 0})", R"({"toene": false})"},
        {R"({"toene": 0.0})", R"({"toene": false})"},
        {R"({"toene": ""})", R"({"toene": false})"},
        {R"({"toene": []})", R"({"toene": false})"},
        {R"({"toene": {}})", R"({"toene": false})"},
        {R"({"toene": null})", R"({"toene": false})"},
        {R"({"toene": [0]})", R"({"toene": true})"},
        {R"({"payg": 2})", R"({"payg": true})"},
        // whole numbers
        {R"({"payg_cent_min": 12.9})", R"({"payg_cent_min": 12})"},
        {R"({"payg_cent_min": -12.9})", R"({"payg_cent_min": -12})"},
        {R"({"payg_cent_min": "12.5"})", R"({})"},
        {R"({"payg_cent_min": " 12 "})", R"({"payg_cent_min": 12})"},
        {R"({"payg_cent_min": true})", R"({"payg_cent_min": 1})"},
        {R"({"payg_cent_min": "zwölf"})", R"({})"},
        {R"({"payg_cent_min": null})", R"({})"},
        {R"({"payg_cent_min": [12]})", R"({})"},
        // floats
        {R"({"kontingent_stunden": "12"})", R"({"kontingent_stunden": 12.0})"},
        {R"({"kontingent_stunden": " 1.5e1 "})", R"({"kontingent_stunden": 15.0})"},
        {R"({"kontingent_stunden": 3})", R"({"kontingent_stunden": 3.0})"},
        {R"({"kontingent_stunden": false})", R"({"kontingent_stunden": 0.0})"},
        {R"({"kontingent_stunden": "viel"})", R"({})"},
        {R"({"kontingent_stunden": {}})", R"({})"},
        // lists and strings keep their kind or are left out
        {R"({"stil": 5})", R"({})"},
        {R"({"fachwoerter": "Wort"})", R"({})"},
        {R"({"fachwoerter": [1, "x"]})", R"({"fachwoerter": [1, "x"]})"},
        {R"({"sprache": "de", "fremd": 1})", R"({"sprache": "de"})"},
        // the table's order, not the caller's
        {R"({"aufraeumen": false, "fachwoerter": []})", R"({"fachwoerter": [], "aufraeumen": false})"},
    };
    for (const auto& f : faelle) {
        Wert angenommen = konfig_annehmen(Wert::parse(f.werte));
        EXPECT_EQ(angenommen.dump(), Wert::parse(f.erwartet).dump()) << f.werte;
        EXPECT_EQ(angenommen.is_object(), true);
    }
    EXPECT_TRUE(konfig_annehmen(Wert::parse(R"({"kontingent_stunden": 3})"))["kontingent_stunden"].is_number_float());
}

// The service address: only http:// and https:// (any case) with a host pass; another scheme or
// none after it is refused, naming nothing of the address beyond its scheme. A host without a scheme
// is judged at use (loopback hosts get http://), not here.
TEST(Dienstadresse, NurHttpUndHttpsMitRechner) {
    const std::string fremd = "\": Orvane sendet nur an Adressen, die mit https:// (oder http:// für einen Server "
                              "ohne TLS) beginnen.";
    const std::pair<std::string, std::optional<std::string>> faelle[] = {
        {"", std::nullopt},
        {"https://dienst.example", std::nullopt},
        {"  HTTPS://Dienst.Example/v1/  ", std::nullopt},
        {"http://127.0.0.1:8080/v1", std::nullopt},
        {"HtTp://[::1]:8080", std::nullopt},
        {"localhost:8080/v1", std::nullopt},
        {"[::1]:8080", std::nullopt},
        {"api.example/v1", std::nullopt},
        {"ftp://dienst.example/v1", "Die Dienstadresse beginnt mit „ftp://" + fremd},
        {"FTP://dienst.example", "Die Dienstadresse beginnt mit „FTP://" + fremd},
        {"file:///etc/passwd", "Die Dienstadresse beginnt mit „file://" + fremd},
        {"file:/etc/passwd", "Die Dienstadresse beginnt mit „file:" + fremd},
        {"mailto:a@dienst.example", "Die Dienstadresse beginnt mit „mailto:" + fremd},
        {"javascript:alert(1)", "Die Dienstadresse beginnt mit „javascript:" + fremd},
        {"http:/dienst.example", "Die Dienstadresse beginnt mit „http:" + fremd},
        {"https:dienst.example", "Die Dienstadresse beginnt mit „https:" + fremd},
        {"httpx://dienst.example", "Die Dienstadresse beginnt mit „httpx://" + fremd},
        {"ws://dienst.example", "Die Dienstadresse beginnt mit „ws://" + fremd},
        {"://dienst.example", "Die Dienstadresse beginnt mit „://" + fremd},
        {"ftp://nutzer:geheim@dienst.example", "Die Dienstadresse beginnt mit „ftp://" + fremd},
        {std::string(40, 's') + "://x", "Die Dienstadresse beginnt mit „" + std::string(24, 's') + "…" + fremd},
        {"https://", "Die Dienstadresse nennt nach https:// keinen Rechner: dort steht der Name des Servers (z. B. "
                     "https://dienst.example)."},
        {"http:///v1", "Die Dienstadresse nennt nach http:// keinen Rechner: dort steht der Name des Servers (z. B. "
                       "http://dienst.example)."},
        {"HTTPS://:443/v1", "Die Dienstadresse nennt nach https:// keinen Rechner: dort steht der Name des Servers (z. "
                            "B. https://dienst.example)."},
        {"https://nutzer@/v1", "Die Dienstadresse nennt nach https:// keinen Rechner: dort steht der Name des Servers "
                               "(z. B. https://dienst.example)."},
        {"https://[]:443", "Die Dienstadresse nennt nach https:// keinen Rechner: dort steht der Name des Servers (z. "
                           "B. https://dienst.example)."},
        {"/etc/passwd", "Die Dienstadresse nennt keinen Rechner: sie beginnt mit https:// und dem Namen des Servers "
                        "(z. B. https://dienst.example)."},
        {":8080/v1", "Die Dienstadresse nennt keinen Rechner: sie beginnt mit https:// und dem Namen des Servers (z. B. "
                     "https://dienst.example)."},
    };
    for (const auto& [adresse, fehler] : faelle) {
        EXPECT_EQ(adresse_fehler(adresse), fehler) << adresse;
        // The page's save checks the same, and names the key.
        EXPECT_EQ(einstellungen_pruefen(Wert{{"server", adresse}}), fehler) << adresse;
        EXPECT_EQ(fehler.value_or("").find("geheim"), std::string::npos);
    }
}

TEST(Speichern, BeispielDerUmlauteUndFremdenSchluessel) {
    test::TempHeim heim;
    konfig_speichern(Wert::parse(
        R"({"sprache": "de", "fachwoerter": ["Füllwörter"], "fremd": 1, "kontingent_stunden": "12"})"));
    EXPECT_FALSE(fs::exists(DATEN() / "einstellungen.json.neu"));
    EXPECT_EQ(datei_lesen(KONFIG()),
              "{\n  \"fachwoerter\": [\n    \"Füllwörter\"\n  ],\n  \"kontingent_stunden\": 12.0,\n  \"sprache\": \"de\"\n}");
}

TEST(Speichern, ModusSetztBedienungSofort) {
    test::TempHeim heim;
    konfig_speichern(Wert::parse(R"({"modus": "umschalten"})"));
    EXPECT_TRUE(BEDIENUNG.umschalten);
    konfig_speichern(Wert::parse(R"({"toene": true})"));
    EXPECT_TRUE(BEDIENUNG.umschalten) << "a save without modus leaves the record alone";
    konfig_speichern(Wert::parse(R"({"modus": "halten"})"));
    EXPECT_FALSE(BEDIENUNG.umschalten);
}

TEST(Speichern, FehlschlagLaesstAlteDateiUndBedienung) {
    test::TempHeim heim;
    konfig_speichern(Wert::parse(R"({"sprache": "en"})"));
    const std::string vorher = datei_lesen(KONFIG());
    BEDIENUNG.umschalten = false;
    fs::create_directory(DATEN() / "einstellungen.json.neu");  // the temporary file cannot be opened
    EXPECT_THROW(konfig_speichern(Wert::parse(R"({"sprache": "fr", "modus": "umschalten"})")), std::system_error);
    EXPECT_EQ(datei_lesen(KONFIG()), vorher);
    EXPECT_FALSE(BEDIENUNG.umschalten);
}

// A write that fails halfway, as on a full disk (here: a file size limit the new file exceeds),
// leaves the old file and no half-written new one.
TEST(Speichern, AbgebrochenesSchreibenHinterlaesstKeineNeueDatei) {
    test::TempHeim heim;
    konfig_speichern(Wert::parse(R"({"sprache": "en"})"));
    const std::string vorher = datei_lesen(KONFIG());
    rlimit alt{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &alt), 0);
    const auto alter_fall = std::signal(SIGXFSZ, SIG_IGN);
    rlimit eng = alt;
    eng.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &eng), 0);
    EXPECT_THROW(konfig_speichern(Wert{{"sprache", "fr"}, {"stil", std::string(200, 'x')}}), std::system_error);
    ::setrlimit(RLIMIT_FSIZE, &alt);
    std::signal(SIGXFSZ, alter_fall);
    EXPECT_EQ(datei_lesen(KONFIG()), vorher);
    EXPECT_FALSE(fs::exists(DATEN() / "einstellungen.json.neu"));
}

TEST(Lesen, OhneDateiDieStandardwerteOhneMeldung) {
    test::TempHeim heim;
    Wert k;
    EXPECT_EQ(ausgabe_von([&] { k = konfig(); }), "");
    EXPECT_EQ(k, STANDARD());
    EXPECT_EQ(k.size(), 23u);
}

TEST(Lesen, LegtDateiUeberVorgabenUndBehaeltFremdeMitglieder) {
    test::TempHeim heim;
    datei_schreiben(KONFIG(), R"({"taste": "ctrl", "neu": 1})");
    Wert k = konfig();
    EXPECT_EQ(k.size(), 24u);
    EXPECT_EQ(k["taste"], "ctrl");
    EXPECT_EQ(k["neu"], 1);
    EXPECT_EQ(k["sprache"], "de");
    konfig_aendern("toene", false);
    Wert datei = json_lesen(datei_lesen(KONFIG()));
    EXPECT_EQ(datei.size(), 23u);
    EXPECT_FALSE(datei.contains("neu"));
    EXPECT_EQ(datei["taste"], "ctrl");
    EXPECT_EQ(datei["toene"], false);
}

TEST(Lesen, UnbrauchbareDateiMeldetUndBleibtUnberuehrt) {
    test::TempHeim heim;
    const std::string faelle[] = {"{\"taste\": ", "[1, 2]", "\"text\"", "{\"a\": 1} x", "{\"stil\": \"\xff\"}", ""};
    for (const auto& inhalt : faelle) {
        datei_schreiben(KONFIG(), inhalt);
        Wert k;
        std::string aus = ausgabe_von([&] { k = konfig(); });
        EXPECT_EQ(aus.rfind("Einstellungen unlesbar (", 0), 0u) << inhalt;
        EXPECT_NE(aus.find("), nehme die Standardwerte.\n"), std::string::npos) << aus;
        EXPECT_EQ(k, STANDARD());
        EXPECT_EQ(datei_lesen(KONFIG()), inhalt);
    }
    konfig_speichern(Wert::parse(R"({"sprache": "en"})"));
    EXPECT_EQ(konfig()["sprache"], "en");
}

// A typo in the file must not cost the service access: saves that change only some keys leave an
// unreadable file alone, a save from the settings page replaces it and keeps the broken file aside.
TEST(Lesen, UnlesbareDateiUeberstehtJedesTeilweiseSpeichern) {
    test::TempHeim heim;
    const std::string kaputt = "{\n  \"server\": \"https://dienst.example\",\n  \"server_token\": \"geheim\",\n}";
    const std::vector<double> laut(30, -20.0);
    const std::pair<const char*, std::function<bool()>> faelle[] = {
        {"konfig_aendern", [] { return konfig_aendern("empfindlichkeit", 3.0).empty(); }},
        {"anzeige_nachmessen", [&] { return !anzeige_nachmessen(laut).has_value(); }},
    };
    for (const auto& [name, speichern] : faelle) {
        datei_schreiben(KONFIG(), kaputt);
        bool nichts = false;
        const std::string aus = ausgabe_von([&] { nichts = speichern(); });
        EXPECT_TRUE(nichts) << name;
        EXPECT_EQ(aus.rfind("Einstellungen unlesbar (", 0), 0u) << name << ": " << aus;
        EXPECT_EQ(datei_lesen(KONFIG()), kaputt) << name;
    }
    // A save from the page lays its fields over the defaults, and the broken file is kept beside it.
    const std::string aus = ausgabe_von([] { konfig_ueberlagern(Wert{{"modus", "umschalten"}}); });
    EXPECT_EQ(konfig()["modus"], "umschalten");
    std::vector<fs::path> beiseite;
    for (const auto& e : fs::directory_iterator(KONFIG().parent_path()))
        if (e.path().filename().string().starts_with("einstellungen.json.kaputt-")) beiseite.push_back(e.path());
    ASSERT_EQ(beiseite.size(), 1u) << aus;
    EXPECT_EQ(datei_lesen(beiseite[0]), kaputt);
    EXPECT_NE(aus.find("Unlesbare Einstellungen aufgehoben als „" + beiseite[0].string() + "\"."), std::string::npos) << aus;
    konfig_speichern(Wert{{"server", "https://neu.example"}});
    EXPECT_EQ(datei_lesen(KONFIG()), "{\n  \"server\": \"https://neu.example\"\n}");
}

TEST(Lesen, FalscheTypenVonHandBringenKeinenLeserZuFall) {
    test::TempHeim heim;
    datei_schreiben(KONFIG(), R"({"stil": 5, "kontingent_stunden": "viel", "toene": "ja", "fachwoerter": {}})");
    Wert k = konfig();
    EXPECT_EQ(konfig_text(k, "stil"), "");
    EXPECT_EQ(konfig_zahl(k, "kontingent_stunden"), 10.0);
    EXPECT_TRUE(konfig_wahr(k, "toene"));
}

// The language sent: a stored code as it is (a hand-edited one in capitals made small), "auto" and
// empty as automatic detection, and anything else as automatic detection with one line.
TEST(Lesen, SpracheGehtAlsKuerzelOderAutomatisch) {
    const struct {
        Wert gespeichert;
        std::string gesendet;
        std::string zeile;
    } faelle[] = {
        {"de", "de", ""},
        {"yue", "yue", ""},
        {" DE ", "de", ""},
        {"auto", "", ""},
        {"", "", ""},
        {"Deutsch", "",
         "Die Einstellung „sprache\" (\"Deutsch\") ist kein Sprachkürzel: die Sprache wird automatisch erkannt.\n"},
        {"de-DE", "",
         "Die Einstellung „sprache\" (\"de-DE\") ist kein Sprachkürzel: die Sprache wird automatisch erkannt.\n"},
    };
    for (const auto& f : faelle) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(konfig_sprache(Wert{{"sprache", f.gespeichert}}), f.gesendet) << f.gespeichert;
        // Once per value: the next dictation says nothing more.
        EXPECT_EQ(konfig_sprache(Wert{{"sprache", f.gespeichert}}), f.gesendet) << f.gespeichert;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), f.zeile) << f.gespeichert;
    }
    EXPECT_EQ(konfig_sprache(Wert::object()), "de");
    EXPECT_FALSE(einstellungen_pruefen(Wert{{"sprache", "auto"}}));
    EXPECT_FALSE(einstellungen_pruefen(Wert{{"sprache", ""}}));
    EXPECT_FALSE(einstellungen_pruefen(Wert{{"sprache", "uk"}}));
}

TEST(Lesen, KonfigPfadIstZurLaufzeitErsetzbar) {
    test::TempHeim heim;
    fs::path anders = heim.pfad() / "anders.json";
    fs::path alt = KONFIG();
    KONFIG_ersetzen(anders);
    konfig_speichern(Wert::parse(R"({"sprache": "it"})"));
    EXPECT_TRUE(fs::exists(anders));
    EXPECT_FALSE(fs::exists(alt));
    KONFIG_ersetzen(alt);
    EXPECT_EQ(konfig()["sprache"], "de");
}

TEST(Nebenlaeufigkeit, SpeichernUndLesenNieHalbeOderGemischteDatei) {
    test::TempHeim heim;
    konfig_speichern(Wert{{"stil", "x"}});  // from here on a failed read would show as an empty stil
    std::atomic<bool> halt{false};
    std::atomic<int> fehler{0};
    std::vector<std::thread> faeden;
    for (int s = 0; s < 4; ++s) {
        faeden.emplace_back([&, s] {
            for (int i = 0; i < 150; ++i) {
                const std::string wert = std::string(static_cast<size_t>(50 + s * 40), static_cast<char>('a' + s));
                if (i % 3 == 0) {
                    konfig_aendern("stil", wert);
                } else {
                    konfig_speichern(Wert{{"stil", wert}, {"sprache", wert}});
                }
            }
        });
    }
    for (int l = 0; l < 3; ++l) {
        faeden.emplace_back([&] {
            while (!halt) {
                Wert k = konfig();
                const std::string stil = k["stil"].get<std::string>();
                const std::string sprache = k["sprache"].get<std::string>();
                auto einheitlich = [](const std::string& t) {
                    return !t.empty() && t.find_first_not_of(t[0]) == std::string::npos;
                };
                if (!einheitlich(stil) || (sprache != "de" && !einheitlich(sprache))) ++fehler;
            }
        });
    }
    for (int s = 0; s < 4; ++s) faeden[static_cast<size_t>(s)].join();
    halt = true;
    for (size_t i = 4; i < faeden.size(); ++i) faeden[i].join();
    EXPECT_EQ(fehler, 0);
    EXPECT_FALSE(fs::exists(DATEN() / "einstellungen.json.neu"));
}

// Two programs change different keys at the same moment: no save fails, and neither undoes the
// other's change.
TEST(Nebenlaeufigkeit, ZweiProzesseSpeichernOhneFehlerUndOhneVerlust) {
    test::TempHeim heim;
    konfig_speichern(Wert{{"server", "https://dienst.example"}});
    test::Hintergrundlauf stil({KONFIG_SCHREIBER, "stil", "a", "150"});
    test::Hintergrundlauf sprache({KONFIG_SCHREIBER, "sprache", "b", "150"});
    EXPECT_EQ(stil.warten(100), 0) << stil.aus();
    EXPECT_EQ(sprache.warten(100), 0) << sprache.aus();
    const Wert k = konfig();
    EXPECT_EQ(k["stil"], "a149");
    EXPECT_EQ(k["sprache"], "b149");
    EXPECT_EQ(k["server"], "https://dienst.example");
    EXPECT_FALSE(fs::exists(DATEN() / "einstellungen.json.neu"));
}

TEST(Datenordner, UebernimmtDenErstenFruehrenOrdner) {
    test::TempHeim heim;
    const fs::path teilen = heim.pfad() / ".local" / "share";
    fs::remove_all(teilen / "Orvane");
    fs::create_directories(teilen / "Pobrin");
    test::datei_schreiben(teilen / "Pobrin" / "verbrauch.tsv", "alt\n");
    fs::create_directories(teilen / "Sprechwerk");
    daten_einrichten(heim.pfad());
    EXPECT_EQ(datei_lesen(teilen / "Orvane" / "verbrauch.tsv"), "alt\n");
    EXPECT_FALSE(fs::exists(teilen / "Pobrin"));
    EXPECT_TRUE(fs::exists(teilen / "Sprechwerk"));
    daten_einrichten(heim.pfad());
    EXPECT_TRUE(fs::exists(teilen / "Sprechwerk")) << "with Orvane present, nothing is taken over";
}

TEST(Datenordner, ZweiterNameWennDerErsteFehltUndNeuSonst) {
    test::TempHeim heim;
    const fs::path teilen = heim.pfad() / ".local" / "share";
    fs::remove_all(teilen / "Orvane");
    fs::create_directories(teilen / "Sprechwerk" / "unerledigt");
    daten_einrichten(heim.pfad());
    EXPECT_TRUE(fs::is_directory(teilen / "Orvane" / "unerledigt"));
    fs::remove_all(teilen);
    daten_einrichten(heim.pfad());
    EXPECT_TRUE(fs::is_directory(teilen / "Orvane"));
    EXPECT_EQ(DATEN(), teilen / "Orvane");
    EXPECT_EQ(KONFIG(), teilen / "Orvane" / "einstellungen.json");
}

TEST(Marke, ZeileUndLesenGetrimmt) {
    test::TempHeim heim;
    EXPECT_EQ(marke_zeile(4711, "abc_-XYZ"), "http://127.0.0.1:4711/?t=abc_-XYZ\n");
    EXPECT_FALSE(marke_lesen());
    datei_schreiben(MARKE(), "  " + marke_zeile(80, "t") + "\n");
    EXPECT_EQ(marke_lesen(), "http://127.0.0.1:80/?t=t");
    // Anything else points to no instance: it would go to the browser opener as it stands.
    for (const std::string fremd : {"", "file:///etc/passwd", "--help", "http://example.org:80/?t=t",
                                    "http://127.0.0.1:80/?t=", "http://127.0.0.1:/?t=t", "http://127.0.0.1:80/?t=a b",
                                    "http://127.0.0.1:80/?t=t;rm", "http://127.0.0.1:123456/?t=t"}) {
        datei_schreiben(MARKE(), fremd + "\n");
        EXPECT_FALSE(marke_lesen()) << fremd;
    }
}

}  // namespace
}  // namespace orvane
