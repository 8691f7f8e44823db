#include "frame/daten.hpp"
#include "frame/konfig.hpp"
#include "pending/unerledigt.hpp"
#include "service/leitung.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::datei_lesen;
using test::datei_schreiben;
using test::Schritt;
using test::Testdienst;

using test::ausgabe_von;

std::string name_fuer(long long ms) { return "sprechwerk-" + std::to_string(ms) + ".m4a"; }

std::vector<std::string> namen(const std::vector<fs::path>& pfade) {
    std::vector<std::string> n;
    for (const auto& p : pfade) n.push_back(p.filename().string());
    return n;
}

fs::path anlegen(const fs::path& ordner, const std::string& name, const std::string& inhalt = "x") {
    fs::create_directories(ordner);
    datei_schreiben(ordner / name, inhalt);
    return ordner / name;
}

TEST(Beiseite, VerschiebtEineAufnahmeInDenOrdner) {
    test::TempHeim heim;
    const fs::path quelle = anlegen(heim.pfad() / "tmp", name_fuer(1700000000000), "a");
    const auto neu = beiseite(quelle);
    ASSERT_TRUE(neu.has_value());
    EXPECT_EQ(*neu, UNERLEDIGT() / name_fuer(1700000000000));
    EXPECT_FALSE(fs::exists(quelle));
    EXPECT_EQ(datei_lesen(*neu), "a");
    EXPECT_EQ(offene_aufnahmen(), std::vector<fs::path>{*neu});
}

TEST(Beiseite, BehaeltNeunUndDieNeueFremdeDateienBleibenUnberuehrt) {
    test::TempHeim heim;
    anlegen(UNERLEDIGT(), "notiz.txt");
    anlegen(UNERLEDIGT(), "sprechwerk-1.m4a.teil");
    std::vector<std::string> alle;
    for (int i = 0; i < 13; ++i) {
        const std::string n = name_fuer(1700000000000 + i);
        alle.push_back(n);
        ASSERT_TRUE(beiseite(anlegen(heim.pfad() / "tmp", n)).has_value());
        EXPECT_LE(offene_aufnahmen().size(), 10u);
    }
    EXPECT_EQ(namen(offene_aufnahmen()), std::vector<std::string>(alle.end() - 10, alle.end()));
    EXPECT_TRUE(fs::exists(UNERLEDIGT() / "notiz.txt"));
    EXPECT_TRUE(fs::exists(UNERLEDIGT() / "sprechwerk-1.m4a.teil"));
}

TEST(Beiseite, ZwoelfVorhandeneWerdenZuZehn) {
    test::TempHeim heim;
    std::vector<std::string> alle;
    for (int i = 0; i < 12; ++i) alle.push_back(anlegen(UNERLEDIGT(), name_fuer(1700000000000 + i)).filename());
    ASSERT_TRUE(beiseite(anlegen(heim.pfad() / "tmp", name_fuer(1800000000000))).has_value());
    std::vector<std::string> erwartet(alle.begin() + 3, alle.end());
    erwartet.push_back(name_fuer(1800000000000));
    EXPECT_EQ(namen(offene_aufnahmen()), erwartet);
}

TEST(Beiseite, GleicherNameErsetztDieLiegende) {
    test::TempHeim heim;
    anlegen(UNERLEDIGT(), name_fuer(5), "alt");
    ASSERT_TRUE(beiseite(anlegen(heim.pfad() / "tmp", name_fuer(5), "neu")).has_value());
    EXPECT_EQ(offene_aufnahmen().size(), 1u);
    EXPECT_EQ(datei_lesen(UNERLEDIGT() / name_fuer(5)), "neu");
}

TEST(Beiseite, VerschiebtUeberDateisystemgrenzen) {
    test::TempHeim heim;
    struct stat a{}, b{};
    if (::stat("/dev/shm", &a) != 0 || ::stat(heim.pfad().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const fs::path quelle = anlegen(fs::path("/dev/shm") / heim.pfad().filename(), name_fuer(7), "inhalt");
    const auto neu = beiseite(quelle);
    ASSERT_TRUE(neu.has_value());
    EXPECT_FALSE(fs::exists(quelle));
    EXPECT_EQ(datei_lesen(*neu), "inhalt");
    EXPECT_EQ(namen(offene_aufnahmen()), std::vector<std::string>{name_fuer(7)});
    fs::remove_all(quelle.parent_path());
}

TEST(Beiseite, FehlschlagSagtWarumUndLaesstDieQuelle) {
    test::TempHeim heim;
    datei_schreiben(heim.pfad() / "datei", "");
    UNERLEDIGT_ersetzen(heim.pfad() / "datei" / "unerledigt");
    const fs::path quelle = anlegen(heim.pfad() / "tmp", name_fuer(9));
    std::optional<fs::path> neu;
    const std::string aus = ausgabe_von([&] { neu = beiseite(quelle); });
    EXPECT_FALSE(neu.has_value());
    EXPECT_EQ(aus.rfind("Aufnahme ließ sich nicht aufheben (", 0), 0u) << aus;
    EXPECT_TRUE(aus.ends_with(").\n"));
    EXPECT_TRUE(fs::exists(quelle));
}

TEST(OffeneAufnahmen, OhneOrdnerLeer) {
    test::TempHeim heim;
    EXPECT_TRUE(offene_aufnahmen().empty());
}

// The command line, as a user runs it, against the plain HTTP test service.
class Nachreichen : public testing::Test {
protected:
    void zugang(const std::string& token = "tok") {
        konfig_aendern("server", dienst.adresse());
        konfig_aendern("server_token", token);
    }
    fs::path aufnahme(long long ms, const std::string& text) {
        fs::create_directories(UNERLEDIGT());
        return test::sprachaufnahme(text, UNERLEDIGT() / name_fuer(ms));
    }

    test::TempHeim heim;
    Testdienst dienst{Testdienst::Art::http};
};

Schritt text(const std::string& t, double sekunden) {
    Schritt s;
    s.koerper = Wert{{"text", t}, {"sekunden", sekunden}, {"token_ein", 10}}.dump();
    return s;
}

TEST_F(Nachreichen, OhneOrdnerNichtsLiegengeblieben) {
    zugang();
    const auto l = test::sprechwerk({"--nachreichen"});
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.aus, "Nichts liegengeblieben.\n");
    EXPECT_FALSE(fs::exists(UNERLEDIGT()));
    EXPECT_EQ(dienst.verbindungen(), 0);
}

TEST_F(Nachreichen, OhneZugangBleibtAllesLiegen) {
    const fs::path a = aufnahme(1700000000000, "Hallo.");
    for (const std::string token : {"", "tok"}) {
        konfig_aendern("server_token", token);
        konfig_aendern("server", token.empty() ? dienst.adresse() : "");
        const auto l = test::sprechwerk({"--nachreichen"});
        EXPECT_EQ(l.status, 1);
        EXPECT_EQ(l.fehler, "Kein Zugang eingerichtet.\n");
        EXPECT_EQ(l.aus, "");
    }
    EXPECT_TRUE(fs::exists(a));
    EXPECT_EQ(dienst.verbindungen(), 0);
}

TEST_F(Nachreichen, SendetAlleDerReiheNachUndBehaeltDieGescheiterten) {
    zugang();
    konfig_aendern("stil", "knapp");
    const fs::path a = aufnahme(1700000000001, "Das ist die erste Aufnahme.");
    const fs::path b = aufnahme(1700000000002, "Die zweite scheitert.");
    const fs::path c = aufnahme(1700000000003, "Und die dritte kommt an.");
    const fs::path d = aufnahme(1700000000004, "Die vierte bleibt leer.");
    anlegen(UNERLEDIGT(), "fremd.txt");
    const std::string bytes[] = {datei_lesen(a), datei_lesen(b), datei_lesen(c), datei_lesen(d)};
    Schritt abgelehnt;
    abgelehnt.status = 401;
    abgelehnt.koerper = "Schlüssel unbekannt";
    dienst.folge({text("Erster Text.", 2.4), abgelehnt, text("Dritter  Text hier.", 61.9), text("", 1)});

    const auto l = test::sprechwerk({"--nachreichen"});
    EXPECT_EQ(l.status, 0) << l.fehler;
    EXPECT_EQ(l.aus, "2 s · 2 Wörter · 0,0001 $\n"
                     "\n--- sprechwerk-1700000000001.m4a ---\nErster Text.\n\n"
                     "sprechwerk-1700000000002.m4a: HTTP 401: Schlüssel unbekannt — bleibt liegen.\n"
                     "61 s · 3 Wörter · 0,0031 $\n"
                     "\n--- sprechwerk-1700000000003.m4a ---\nDritter  Text hier.\n\n"
                     "sprechwerk-1700000000004.m4a: der Dienst gab nichts zurück — bleibt liegen.\n");
    const auto anfragen = dienst.anfragen();
    ASSERT_EQ(anfragen.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(anfragen[i].koerper, bytes[i]);
        EXPECT_EQ(anfragen[i].kopf_wert("X-Stil"), "knapp");
        EXPECT_EQ(anfragen[i].kopf_wert("Authorization"), "Bearer tok");
    }
    EXPECT_EQ(namen(offene_aufnahmen()), (std::vector<std::string>{b.filename(), d.filename()}));
    EXPECT_TRUE(fs::exists(UNERLEDIGT() / "fremd.txt"));
    const std::string liste = datei_lesen(LOG());
    EXPECT_NE(liste.find("\t2\t10\t0\t0.000135\t2\n"), std::string::npos) << liste;
    EXPECT_NE(liste.find("\t61\t10\t0\t0.003110\t3\n"), std::string::npos) << liste;
    EXPECT_EQ(std::count(liste.begin(), liste.end(), '\n'), 2);
}

TEST_F(Nachreichen, UeberTlsImProzess) {
    Testdienst tls;
    leitung_vertrauen_ersetzen(Testdienst::ca_datei());
    konfig_aendern("server", tls.adresse() + "/");
    konfig_aendern("server_token", "tok");
    const fs::path a = aufnahme(1700000000009, "Guten Morgen.");
    tls.folge({text("Guten Morgen.", 1.2)});
    const std::string aus = ausgabe_von([] { nachreichen(); });
    leitung_vertrauen_ersetzen({});
    EXPECT_EQ(aus, "1 s · 2 Wörter · 0,0001 $\n\n--- sprechwerk-1700000000009.m4a ---\nGuten Morgen.\n\n");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(tls.anfragen().at(0).zeile, "POST /v1/sprechwerk HTTP/1.1");
}

}  // namespace
}  // namespace orvane
