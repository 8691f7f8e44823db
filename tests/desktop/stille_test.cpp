// Silence trimming on real recordings: German speech by espeak-ng, padded with room noise, played
// into the test sound server and recorded by the program's own recorder; the speech in what is
// sent is measured independently with FFmpeg's silencedetect.
#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "delivery/einfuegen.hpp"
#include "dictation/sprechwerk.hpp"
#include "dictation/stille.hpp"
#include "dictation/verarbeiten.hpp"
#include "feedback/overlay.hpp"
#include "ledger/gespart.hpp"
#include "pending/unerledigt.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/pillenfenster.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/tonspur.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <sstream>
#include <thread>

namespace orvane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

double dauer(const fs::path& datei) { return std::atof(test::tonspur_daten(datei)["duration"].c_str()); }

// The MD5 of each coded frame, in order.
std::vector<std::string> rahmen_md5(const fs::path& datei) {
    const auto l = test::ausfuehren({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                     "packet=data_hash", "-show_data_hash", "MD5", "-of", "csv=p=0", datei.string()});
    std::vector<std::string> md5;
    std::istringstream ein(l.aus);
    for (std::string z; std::getline(ein, z);)
        if (auto p = z.find("MD5:"); p != std::string::npos) md5.push_back(z.substr(p));
    return md5;
}

class StilleAmTonserver : public testing::Test {
protected:
    StilleAmTonserver() {
        test::ton_server();
        konfig_speichern(Wert{{"toene", false}});  // a sound would land in the recording
        fs::create_directories(heim.pfad() / "tmp");
        ::setenv("TMPDIR", (heim.pfad() / "tmp").c_str(), 1);
    }
    ~StilleAmTonserver() override { ::unsetenv("TMPDIR"); }

    // German speech with `rand` seconds of room noise before and after it (pink noise far under the
    // speech), as a WAV file; `sprache` gets the speech alone.
    fs::path mit_rauschen(const std::string& text, double rand, fs::path* sprache = nullptr) {
        const fs::path wav = test::sprache_wav(text, heim.pfad());
        if (sprache) *sprache = wav;
        const double laenge = dauer(wav) + 2 * rand;
        const fs::path ziel = heim.pfad() / ("gepolstert-" + std::to_string(++nummer) + ".wav");
        const std::string ms = std::to_string(static_cast<int>(rand * 1000));
        const auto l = test::ausfuehren(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
             format("anoisesrc=d=%.3f:c=pink:a=0.004:r=22050:s=7", laenge), "-i", wav.string(), "-filter_complex",
             "[1]adelay=" + ms + ":all=1[s];[0][s]amix=inputs=2:duration=first:normalize=0", "-ac", "1",
             ziel.string()});
        EXPECT_EQ(l.status, 0) << l.fehler;
        return ziel;
    }

    // Room noise alone, `sekunden` long.
    fs::path rauschen(double sekunden) {
        const fs::path ziel = heim.pfad() / ("rauschen-" + std::to_string(++nummer) + ".wav");
        const auto l = test::ausfuehren({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         format("anoisesrc=d=%.3f:c=pink:a=0.004:r=22050:s=3", sekunden),
                                         ziel.string()});
        EXPECT_EQ(l.status, 0) << l.fehler;
        return ziel;
    }

    // Records `wav` played into the sound server with the dictation's recorder into `ziel`;
    // answers the levels the recorder measured.
    Pegelverlauf aufnehmen(const fs::path& wav, const fs::path& ziel) {
        auto a = recorder_anlegen(ziel, AUFNAHME_EINSTELLUNGEN);
        EXPECT_TRUE(a.recorder) << a.fehler;
        if (!a.recorder || !a.recorder->record()) {
            ADD_FAILURE() << "the recorder does not start";
            return {};
        }
        for (int i = 0; i < 250 && a.recorder->currentTime() == 0.0; ++i) std::this_thread::sleep_for(20ms);
        test::abspielen(wav);
        a.recorder->stop();
        return a.recorder->pegelverlauf();
    }

    // A dictation as the key makes it: the control records while `wav` plays, then the real
    // processing runs on its worker and is waited for. Answers what it printed.
    std::string diktieren(const fs::path& wav, Modus* modus = nullptr) {
        auto werk = std::make_shared<Sprechwerk>(std::make_unique<PillenfensterOhneAnzeige>());
        verarbeitung_anschliessen(*werk);
        return test::ausgabe_von([&] {
            werk->start();
            EXPECT_TRUE(werk->laeuft());
            while (werk->laeuft() && werk->recorder->currentTime() == 0.0) hauptschleife_pumpen(20ms);
            auto fertig = std::async(std::launch::async, [&] { test::abspielen(wav); });
            while (fertig.wait_for(30ms) != std::future_status::ready) hauptschleife_pumpen(1ms);
            werk->stop();
            EXPECT_TRUE(werk->arbeiten_abwarten(30s));
            if (modus) *modus = werk->overlay->modus.load();
        });
    }

    // The paste goes nowhere: this test is about what is sent.
    void ohne_einfuegen() {
        auto& wege = _einfuegewege();
        wege.fokus = [] { return std::unique_ptr<Fokuselement>(); };
        wege.lesen = [] { return std::optional<std::string>(""); };
        wege.leeren = [] {};
        wege.setzen = [](const std::string&) {};
        wege.tastendruck = [](bool) { return [] {}; };
        wege.fensterklasse = [] { return std::optional<Fensterklasse>(); };
    }

    std::vector<fs::path> dateien(const fs::path& ordner) {
        std::vector<fs::path> d;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(ordner, ec)) d.push_back(e.path());
        return d;
    }

    test::TempHeim heim;
    Einfuegewege alte_wege = _einfuegewege();
    int nummer = 0;

public:
    void TearDown() override { _einfuegewege() = alte_wege; }
};

// The recorder's own recording of speech with 1.5 s of room noise at both ends: the copy sent
// holds the whole speech with about 0.3 s before and after it, its frames are the recording's own
// byte for byte, and it is gone with its answer.
TEST_F(StilleAmTonserver, KuerztEchteAufnahmeBitgenauOhneWortVerlust) {
    fs::path sprache;
    const fs::path wav = mit_rauschen("Guten Morgen, das hier ist ein Diktat mit Pausen.", 1.5, &sprache);
    const fs::path aufnahme = heim.pfad() / "sprechwerk-1.m4a";
    const Pegelverlauf gemessen = aufnehmen(wav, aufnahme);
    // What the recorder measured while recording and what the file decodes to find the same cut.
    const Pegelverlauf gelesen = aufnahme_pegel(aufnahme);
    ASSERT_EQ(gelesen.fehler, "");
    EXPECT_NEAR(gemessen.sekunden, gelesen.sekunden, 0.07);
    EXPECT_NEAR(static_cast<double>(gemessen.db.size()), static_cast<double>(gelesen.db.size()), 4.0);
    const Schnitt nach_messung = schnitt_finden(gemessen), nach_datei = schnitt_finden(gelesen);
    ASSERT_EQ(nach_messung.art, Schnitt::Art::kuerzen);
    ASSERT_EQ(nach_datei.art, Schnitt::Art::kuerzen);
    EXPECT_NEAR(nach_messung.von, nach_datei.von, 0.07);
    EXPECT_NEAR(nach_messung.bis, nach_datei.bis, 0.07);
    const test::Tonspanne im_ganzen = test::tonspanne(aufnahme);
    ASSERT_GT(im_ganzen.von, 1.2) << "the noise before the speech is recorded";
    const double sprachlaenge = test::tonspanne(sprache).bis - test::tonspanne(sprache).von;
    fs::path kopie;
    {
        const Zuschnitt z = zuschneiden(aufnahme);
        kopie = z.senden;
        EXPECT_EQ(z.hinweis, "");
        ASSERT_FALSE(z.still);
        EXPECT_EQ(z.senden, GEKUERZT() / "sprechwerk-1.m4a");
        struct stat st{};
        ASSERT_EQ(::stat(z.senden.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        const double gesendet = dauer(z.senden);
        EXPECT_LE(gesendet, sprachlaenge + 0.7) << "speech " << sprachlaenge;
        EXPECT_NEAR(z.gespart, dauer(aufnahme) - gesendet, 0.07);
        const test::Tonspanne darin = test::tonspanne(z.senden);
        EXPECT_NEAR(darin.bis - darin.von, im_ganzen.bis - im_ganzen.von, 0.07) << "no word cut";
        EXPECT_GE(darin.von, 0.2) << "a margin before the speech";
        EXPECT_LE(darin.von, 0.45);
        EXPECT_GE(gesendet - darin.bis, 0.2) << "a margin after the speech";
        EXPECT_LE(gesendet - darin.bis, 0.45);

        // Every frame sent is one of the recording's, in a row; the first one primes the decoder.
        const auto alle = rahmen_md5(aufnahme);
        const auto teil = rahmen_md5(z.senden);
        ASSERT_GT(teil.size(), 10u);
        ASSERT_LT(teil.size(), alle.size());
        EXPECT_NE(std::search(alle.begin(), alle.end(), teil.begin(), teil.end()), alle.end());
        EXPECT_EQ(test::tonspur_daten(z.senden)["codec_name"], "aac");
        EXPECT_EQ(test::tonspur_daten(z.senden)["sample_rate"], "16000");
    }
    EXPECT_FALSE(fs::exists(kopie)) << "the copy is gone with its answer";
    EXPECT_TRUE(fs::exists(aufnahme)) << "the recording itself stays until it is delivered";
}

// Room noise alone is silent; switched off, nothing is measured; an unreadable file goes whole.
TEST_F(StilleAmTonserver, StilleAusgeschaltetUndUnlesbar) {
    const fs::path nur_rauschen = heim.pfad() / "sprechwerk-2.m4a";
    aufnehmen(rauschen(2.5), nur_rauschen);
    const double laenge = dauer(nur_rauschen);
    ASSERT_GT(laenge, 2.0);
    {
        const Zuschnitt z = zuschneiden(nur_rauschen);
        EXPECT_TRUE(z.still);
        EXPECT_TRUE(z.senden.empty());
        EXPECT_NEAR(z.gespart, laenge, 0.07);
    }
    konfig_aendern("stille_kuerzen", false);
    {
        const Zuschnitt z = zuschneiden(nur_rauschen);
        EXPECT_FALSE(z.still);
        EXPECT_EQ(z.senden, nur_rauschen);
        EXPECT_EQ(z.gespart, 0.0);
    }
    konfig_aendern("stille_kuerzen", true);
    const fs::path kaputt = heim.pfad() / "sprechwerk-3.m4a";
    test::datei_schreiben(kaputt, "kein Ton");
    const Zuschnitt z = zuschneiden(kaputt);
    EXPECT_FALSE(z.still);
    EXPECT_EQ(z.senden, kaputt);
    EXPECT_EQ(z.hinweis.rfind("Pegel nicht lesbar (", 0), 0u) << z.hinweis;
    EXPECT_TRUE(z.hinweis.ends_with(") — die Aufnahme geht ungekürzt.")) << z.hinweis;
}

// A live dictation: the trimmed copy goes to the service, the ledger counts the seconds sent, the
// page's sum counts the rest.
TEST_F(StilleAmTonserver, DiktatSendetNurDieSprache) {
    ohne_einfuegen();
    test::Testdienst dienst{test::Testdienst::Art::http};
    konfig_aendern("schnittstelle", "openai");
    konfig_aendern("server", dienst.adresse());
    dienst.sonst(test::antwort(R"({"text": "Guten Morgen."})"));
    fs::path sprache;
    const fs::path wav = mit_rauschen("Guten Morgen, das hier ist ein Diktat.", 1.5, &sprache);
    const std::string aus = diktieren(wav);
    ASSERT_EQ(dienst.anfragen().size(), 1u) << aus;
    const auto teile = test::mehrteil_zerlegen(dienst.letzte().kopf_wert("Content-Type"), dienst.letzte().koerper);
    const auto datei = std::find_if(teile.begin(), teile.end(), [](const test::Teil& t) { return t.name == "file"; });
    ASSERT_NE(datei, teile.end());
    const fs::path gesendet = heim.pfad() / "gesendet.m4a";
    test::datei_schreiben(gesendet, datei->inhalt);
    const double sekunden = dauer(gesendet);
    const double sprachlaenge = test::tonspanne(sprache).bis - test::tonspanne(sprache).von;
    EXPECT_LE(sekunden, sprachlaenge + 0.7) << aus;
    EXPECT_GE(sekunden, sprachlaenge) << aus;
    const std::string buch = test::datei_lesen(LOG());
    EXPECT_NE(buch.find(format("\t%d\t", static_cast<int>(sekunden))), std::string::npos) << buch << sekunden;
    EXPECT_GT(gespart_stand()["gesamt_sekunden"].get<double>(), 2.0);
    EXPECT_TRUE(dateien(AUFNAHMEN()).empty()) << "recording and copy are gone";
    EXPECT_TRUE(dateien(UNERLEDIGT()).empty());
}

// A recording of nothing but the room: no request, no charge, nothing kept; the pill and the line
// say that nothing was heard.
TEST_F(StilleAmTonserver, StilleAufnahmeWirdNichtGesendet) {
    ohne_einfuegen();
    test::Testdienst dienst{test::Testdienst::Art::http};
    konfig_aendern("server", dienst.adresse());
    konfig_aendern("server_token", "tok");
    Modus modus = Modus::keiner;
    const std::string aus = diktieren(rauschen(2.0), &modus);
    EXPECT_NE(aus.find("Nichts gehört — nur Stille, nichts gesendet.\n"), std::string::npos) << aus;
    EXPECT_EQ(modus, Modus::nichts);
    // The start of a recording opens a connection ahead; no request goes over it.
    EXPECT_TRUE(dienst.anfragen().empty());
    EXPECT_EQ(test::datei_lesen(LOG()), "");
    EXPECT_TRUE(dateien(AUFNAHMEN()).empty());
    EXPECT_TRUE(dateien(UNERLEDIGT()).empty());
    EXPECT_GT(gespart_stand()["gesamt_sekunden"].get<double>(), 1.5);
}

// --nachreichen as the user runs it: a silent recording is removed with a line and never sent,
// speech goes trimmed, an unreadable file goes whole.
TEST_F(StilleAmTonserver, NachreichenEntferntStilleAufnahmen) {
    test::Testdienst dienst{test::Testdienst::Art::http};
    konfig_aendern("server", dienst.adresse());
    konfig_aendern("server_token", "tok");
    fs::create_directories(UNERLEDIGT());
    const fs::path still = UNERLEDIGT() / "sprechwerk-1700000000001.m4a";
    const fs::path sprache = UNERLEDIGT() / "sprechwerk-1700000000002.m4a";
    const fs::path kaputt = UNERLEDIGT() / "sprechwerk-1700000000003.m4a";
    aufnehmen(rauschen(2.0), still);
    aufnehmen(mit_rauschen("Das kommt später an.", 1.5), sprache);
    test::datei_schreiben(kaputt, "kein Ton");
    const double ganz = dauer(sprache);

    const auto l = test::sprechwerk({"--nachreichen"});
    EXPECT_EQ(l.status, 0) << l.fehler;
    EXPECT_NE(l.aus.find("sprechwerk-1700000000001.m4a: nichts gehört, nur Stille — nicht gesendet, entfernt.\n"),
              std::string::npos)
        << l.aus;
    EXPECT_NE(l.aus.find("sprechwerk-1700000000003.m4a: Pegel nicht lesbar ("), std::string::npos) << l.aus;
    const auto anfragen = dienst.anfragen();
    ASSERT_EQ(anfragen.size(), 2u) << l.aus;
    const fs::path gesendet = heim.pfad() / "gesendet.m4a";
    test::datei_schreiben(gesendet, anfragen[0].koerper);
    EXPECT_LT(dauer(gesendet), ganz - 2.0) << "trimmed";
    EXPECT_EQ(anfragen[1].koerper, "kein Ton") << "sent as it is";
    EXPECT_TRUE(dateien(UNERLEDIGT()).empty()) << l.aus;
}

}  // namespace
}  // namespace orvane
