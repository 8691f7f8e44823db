// The recorder and the dictation control against a real sound server: a null sink whose monitor
// is the default input, fed with German speech.
#include "basis/ausgabe.hpp"
#include "basis/daten.hpp"
#include "basis/konfig.hpp"
#include "dictation/sprechwerk.hpp"
#include "feedback/overlay.hpp"
#include "pending/unerledigt.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/pillenfenster.hpp"
#include "plattform/recorder.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/tonspur.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <future>
#include <thread>

namespace orvane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One AAC frame at 16 kHz: how far the file's duration may be from the recorded time.
constexpr double AAC_RAHMEN = 1024.0 / 16000.0;

class Aufnahme : public testing::Test {
protected:
    Aufnahme() {
        test::ton_server();
        sprache = test::sprache_wav("Guten Morgen. Das hier ist ein kurzer Satz, der aufgenommen wird.", heim.pfad());
    }

    std::unique_ptr<Recorder> neuer_recorder(const fs::path& datei) {
        auto a = recorder_anlegen(datei, AUFNAHME_EINSTELLUNGEN);
        EXPECT_TRUE(a.recorder) << a.fehler;
        if (!a.recorder) return nullptr;
        a.recorder->setMeteringEnabled(true);
        EXPECT_TRUE(a.recorder->record());
        return std::move(a.recorder);
    }

    // The null sink's monitor delivers its first block only some time after connecting.
    static bool warten_auf_daten(const Recorder& r) {
        for (int i = 0; i < 250 && r.currentTime() == 0.0; ++i) std::this_thread::sleep_for(20ms);
        return r.currentTime() > 0.0;
    }

    // Plays the speech while `waehrenddessen` is called every 33 ms.
    template <typename F>
    void sprechen(F&& waehrenddessen) {
        auto fertig = std::async(std::launch::async, [this] { test::abspielen(sprache); });
        while (fertig.wait_for(33ms) != std::future_status::ready) waehrenddessen();
        fertig.get();
    }

    test::TempHeim heim;
    fs::path sprache;
};

TEST_F(Aufnahme, NimmtSpracheAlsAacMonoMitSechzehnKilohertzAuf) {
    const fs::path datei = heim.pfad() / "aufnahme.m4a";
    auto r = neuer_recorder(datei);
    ASSERT_TRUE(r && warten_auf_daten(*r));
    std::vector<double> still, mittel, spitzen;
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(33ms);
        r->updateMeters();
        still.push_back(r->averagePowerForChannel(0));
    }
    sprechen([&] {
        r->updateMeters();
        mittel.push_back(r->averagePowerForChannel(0));
        spitzen.push_back(r->peakPowerForChannel(0));
    });
    const double sekunden = r->currentTime();
    r->stop();
    EXPECT_EQ(fs::status(datei).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write)
        << "the recording is the user's alone";

    EXPECT_EQ(*std::max_element(still.begin(), still.end()), -160.0);
    const double lautestes = *std::max_element(mittel.begin(), mittel.end());
    EXPECT_GT(lautestes, -40.0);
    EXPECT_LE(lautestes, 0.0);
    EXPECT_GE(*std::max_element(spitzen.begin(), spitzen.end()), lautestes);

    auto daten = test::tonspur_daten(datei);
    EXPECT_EQ(daten["codec_name"], "aac");
    EXPECT_EQ(daten["sample_rate"], "16000");
    EXPECT_EQ(daten["channels"], "1");
    EXPECT_NE(daten["format_name"].find("mp4"), std::string::npos) << daten["format_name"];
    EXPECT_NEAR(std::stod(daten["duration"]), sekunden, AAC_RAHMEN);
    EXPECT_GT(test::spitze(test::tonspur_proben(datei)), 0.05f);
}

// A recorder killed in the middle of speaking (SIGKILL, no chance to close the file): what it
// wrote stays readable up to its last second, and is brought into the plain form that a finished
// recording has, with the speech in it.
TEST_F(Aufnahme, GetoetetBleibtDieAufnahmeBisAufDieLetzteSekundeLesbar) {
    fs::create_directories(AUFNAHMEN());
    const fs::path datei = AUFNAHMEN() / "sprechwerk-1.m4a";
    test::Hintergrundlauf probe({AUFNAHME_PROBE, datei.string()});
    ASSERT_TRUE(probe.warte_auf("nimmt auf", 20)) << probe.aus();
    const auto beginn = std::chrono::steady_clock::now();
    test::abspielen(sprache);
    std::this_thread::sleep_for(300ms);
    const double aufgenommen = std::chrono::duration<double>(std::chrono::steady_clock::now() - beginn).count();
    EXPECT_EQ(probe.beenden(SIGKILL), 128 + SIGKILL);

    const auto roh = test::ausfuehren({"ffmpeg", "-v", "error", "-i", datei.string(), "-f", "null", "-"});
    EXPECT_EQ(roh.status, 0) << roh.fehler;
    const double lesbar = static_cast<double>(test::tonspur_proben(datei).size()) / 16000.0;
    // At most the last second (one fragment) and the encoder's delay are lost.
    EXPECT_GT(lesbar, aufgenommen - 1.0 - 4 * AAC_RAHMEN) << "recorded for " << aufgenommen << " s";

    const AufnahmeFertig f = aufnahme_fertigen(datei);
    ASSERT_EQ(f.art, AufnahmeFertig::Art::fertig) << f.fehler;
    // The encoder's priming, part of the fragmented file's time line, is hidden again.
    EXPECT_NEAR(f.sekunden, lesbar - AAC_RAHMEN, AAC_RAHMEN);
    EXPECT_NEAR(static_cast<double>(test::tonspur_proben(datei).size()) / 16000.0, f.sekunden, AAC_RAHMEN);
    const std::string inhalt = test::datei_lesen(datei);
    EXPECT_EQ(inhalt.find("moof"), std::string::npos) << "a plain file, no fragments";
    EXPECT_NE(inhalt.find("moov"), std::string::npos);
    auto daten = test::tonspur_daten(datei);
    EXPECT_EQ(daten["codec_name"], "aac");
    EXPECT_EQ(daten["sample_rate"], "16000");
    EXPECT_NEAR(std::stod(daten["duration"]), f.sekunden, AAC_RAHMEN);
    EXPECT_GT(test::spitze(test::tonspur_proben(datei)), 0.05f);
    EXPECT_EQ(fs::status(datei).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(std::distance(fs::directory_iterator(AUFNAHMEN()), fs::directory_iterator()), 1) << "nothing beside it";
}

// A file without a single fragment (killed within its first second) or that is no recording at
// all is unreadable, and stays as it was.
TEST_F(Aufnahme, OhneTonIstDieAufnahmeUnlesbar) {
    const fs::path kopf = heim.pfad() / "kopf.m4a";
    {
        auto a = recorder_anlegen(kopf, AUFNAHME_EINSTELLUNGEN);
        ASSERT_TRUE(a.recorder) << a.fehler;
        // The header alone, as the file is on disk before its first fragment.
        test::datei_schreiben(heim.pfad() / "nur_kopf.m4a", test::datei_lesen(kopf));
    }
    for (const char* name : {"nur_kopf.m4a", "kaputt.m4a"}) {
        const fs::path p = heim.pfad() / name;
        if (std::string(name) == "kaputt.m4a") test::datei_schreiben(p, "keine Aufnahme");
        const std::string vorher = test::datei_lesen(p);
        const AufnahmeFertig f = aufnahme_fertigen(p);
        EXPECT_EQ(f.art, AufnahmeFertig::Art::unlesbar) << name;
        EXPECT_EQ(test::datei_lesen(p), vorher) << name;
    }
}

// The start-up's keeping of what an earlier run left, with the sound library: a dictation from
// 0.4 s on goes pending with the text kept beside it (billed before the process died); one too
// short, an unreadable one and a level command's recording are deleted.
TEST_F(Aufnahme, StartBehaeltDiktateMitIhremTextUndRaeumtDenRestWeg) {
    fs::create_directories(AUFNAHMEN());
    const fs::path diktat = test::sprachaufnahme("Guten Morgen.", AUFNAHMEN() / "sprechwerk-1.m4a");
    ASSERT_TRUE(text_behalten(diktat, "Guten Morgen."));
    const auto kurz = test::ausfuehren({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t",
                                        "0.2", "-c:a", "aac", (AUFNAHMEN() / "sprechwerk-2.m4a").string()});
    ASSERT_EQ(kurz.status, 0) << kurz.fehler;
    test::datei_schreiben(AUFNAHMEN() / "sprechwerk-3.m4a", std::string(44, 'x'));
    fs::copy_file(diktat, AUFNAHMEN() / "pegel-4.m4a");

    const std::string aus = test::ausgabe_von([] { reste_aufraeumen(); });
    EXPECT_EQ(aus, "Aufnahme aufgehoben: sprechwerk-1.m4a\n");
    EXPECT_TRUE(fs::is_empty(AUFNAHMEN()));
    std::vector<std::string> liegen;
    for (const auto& e : fs::directory_iterator(UNERLEDIGT())) liegen.push_back(e.path().filename().string());
    std::sort(liegen.begin(), liegen.end());
    EXPECT_EQ(liegen, (std::vector<std::string>{"sprechwerk-1.grund", "sprechwerk-1.m4a", "sprechwerk-1.txt"}));
    EXPECT_EQ(behaltener_grund(UNERLEDIGT() / "sprechwerk-1.m4a"), "Orvane endete, bevor die Aufnahme zugestellt war.");
    EXPECT_EQ(behaltener_text(UNERLEDIGT() / "sprechwerk-1.m4a"), std::optional<std::string>("Guten Morgen."));
    EXPECT_GT(test::spitze(test::tonspur_proben(UNERLEDIGT() / "sprechwerk-1.m4a")), 0.05f);
}

TEST_F(Aufnahme, PauseLaesstDieGespielteStreckeAus) {
    const fs::path datei = heim.pfad() / "pause.m4a";
    auto r = neuer_recorder(datei);
    ASSERT_TRUE(r && warten_auf_daten(*r));
    std::this_thread::sleep_for(300ms);
    r->pause();
    const double bei_pause = r->currentTime();
    sprechen([&] { r->updateMeters(); });
    std::this_thread::sleep_for(200ms);
    // The clock stood still while the speech played.
    EXPECT_EQ(r->currentTime(), bei_pause);
    ASSERT_TRUE(r->record());
    while (r->currentTime() < bei_pause + 0.5) std::this_thread::sleep_for(20ms);
    const double sekunden = r->currentTime();
    r->stop();

    auto daten = test::tonspur_daten(datei);
    EXPECT_NEAR(std::stod(daten["duration"]), sekunden, AAC_RAHMEN);
    const auto proben = test::tonspur_proben(datei);
    EXPECT_NEAR(static_cast<double>(proben.size()) / 16000.0, sekunden, AAC_RAHMEN);
    // Only the silence before and after the pause is in the file, none of the speech.
    EXPECT_LT(test::spitze(proben), 0.001f);
}

TEST_F(Aufnahme, StartfehlerNennenDenGrund) {
    struct Fall {
        const char* umgebung;
        const char* wert;
        fs::path datei;
        const char* zeile;
    };
    const Fall faelle[] = {
        {nullptr, nullptr, heim.pfad() / "fehlt" / "a.m4a",
         "Aufnahme startet nicht: den Ordner für „%s\" gibt es nicht\n"},
        {"PULSE_SERVER", "unix:/nirgends/native", heim.pfad() / "b.m4a",
         "Aufnahme startet nicht: kein Tonserver erreichbar (Connection refused)\n"},
        {"PULSE_SOURCE", "kein_eingang", heim.pfad() / "c.m4a",
         "Aufnahme startet nicht: den Eingang „kein_eingang\" gibt es nicht (No such entity)\n"},
        // A link put under the recording's name in the shared temp folder is never written through.
        {nullptr, nullptr, heim.pfad() / "verweis.m4a",
         "Aufnahme startet nicht: „%s\" lässt sich nicht schreiben (Too many levels of symbolic links)\n"},
    };
    test::datei_schreiben(heim.pfad() / "ziel.txt", "fremd");
    fs::create_symlink(heim.pfad() / "ziel.txt", heim.pfad() / "verweis.m4a");
    for (const auto& f : faelle) {
        std::string alt;
        if (f.umgebung) {
            const char* a = std::getenv(f.umgebung);
            alt = a ? a : "";
            ::setenv(f.umgebung, f.wert, 1);
        }
        testing::internal::CaptureStdout();
        auto r = recorder_starten(f.datei);
        const std::string aus = testing::internal::GetCapturedStdout();
        if (f.umgebung) {
            if (alt.empty()) ::unsetenv(f.umgebung);
            else ::setenv(f.umgebung, alt.c_str(), 1);
        }
        EXPECT_FALSE(r);
        EXPECT_EQ(aus, format(f.zeile, f.datei.c_str()));
    }
    EXPECT_EQ(test::datei_lesen(heim.pfad() / "ziel.txt"), "fremd");
}

TEST_F(Aufnahme, DiktatGibtDieAufnahmeMitDenPegelprobenWeiter) {
    konfig_aendern("toene", false);  // a sound would land in the recording
    fs::create_directories(heim.pfad() / "tmp");
    ::setenv("TMPDIR", (heim.pfad() / "tmp").c_str(), 1);
    std::promise<std::tuple<fs::path, long, std::vector<double>>> uebergabe;
    auto uebergeben = uebergabe.get_future();
    {
        Sprechwerk werk(std::make_unique<PillenfensterOhneAnzeige>());
        werk._verarbeiten = [&](fs::path p, long n, std::vector<double> proben, std::chrono::steady_clock::time_point) {
            uebergabe.set_value({p, n, proben});
        };
        werk.start();
        ASSERT_TRUE(werk.laeuft());
        ASSERT_EQ(werk.lauf, 1);
        while (werk.recorder->currentTime() == 0.0) hauptschleife_pumpen(20ms);
        sprechen([] { hauptschleife_pumpen(30ms); });
        werk.stop();
        EXPECT_EQ(werk.overlay->modus, Modus::denkt);
        ASSERT_EQ(uebergeben.wait_for(10s), std::future_status::ready);
    }
    ::unsetenv("TMPDIR");
    auto [pfad, lauf, proben] = uebergeben.get();
    EXPECT_EQ(lauf, 1);
    EXPECT_EQ(pfad.parent_path(), AUFNAHMEN());
    EXPECT_EQ(test::tonspur_daten(pfad)["codec_name"], "aac");
    EXPECT_GT(test::spitze(test::tonspur_proben(pfad)), 0.05f);
    ASSERT_GT(proben.size(), 20u);
    EXPECT_GT(*std::max_element(proben.begin(), proben.end()), -40.0);
}

}  // namespace
}  // namespace orvane
