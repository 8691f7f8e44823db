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
#include "tests/hilfe/dateigrenze.hpp"
#include "tests/hilfe/testdienst.hpp"
#include "tests/hilfe/tonspur.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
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

// The start-up's keeping of what an earlier run left, with the sound library: a dictation goes
// pending with the text kept beside it (billed before the process died); one without audio (the
// header alone), an unreadable one and a level command's recording are deleted.
TEST_F(Aufnahme, StartBehaeltDiktateMitIhremTextUndRaeumtDenRestWeg) {
    fs::create_directories(AUFNAHMEN());
    const fs::path diktat = test::sprachaufnahme("Guten Morgen.", AUFNAHMEN() / "sprechwerk-1.m4a");
    ASSERT_TRUE(text_behalten(diktat, "Guten Morgen."));
    {
        auto a = recorder_anlegen(AUFNAHMEN() / "sprechwerk-2.m4a", AUFNAHME_EINSTELLUNGEN);
        ASSERT_TRUE(a.recorder) << a.fehler;
        // The header alone, as the file is on disk before its first fragment.
        const std::string kopf = test::datei_lesen(AUFNAHMEN() / "sprechwerk-2.m4a");
        a.recorder.reset();
        test::datei_schreiben(AUFNAHMEN() / "sprechwerk-2.m4a", kopf);
    }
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

// Killed half a second into a recording (SIGKILL, no chance to close the file): its fragments
// reach the disk often enough that at most about a quarter second is lost (the frame being coded,
// the one the encoder holds back and the fragment being gathered), and the next start keeps what is
// there pending instead of deleting it.
TEST_F(Aufnahme, GetoetetNachEinerHalbenSekundeWirdDasAufgenommeneAufgehoben) {
    fs::create_directories(AUFNAHMEN());
    const fs::path datei = AUFNAHMEN() / "sprechwerk-2.m4a";
    test::Hintergrundlauf probe({AUFNAHME_PROBE, datei.string()});
    ASSERT_TRUE(probe.warte_auf("nimmt auf", 20)) << probe.aus();
    const auto beginn = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(500ms);
    const double aufgenommen = std::chrono::duration<double>(std::chrono::steady_clock::now() - beginn).count();
    EXPECT_EQ(probe.beenden(SIGKILL), 128 + SIGKILL);
    // The decoder's count includes the encoder's priming, one frame.
    const double auf_platte = static_cast<double>(test::tonspur_proben(datei).size()) / 16000.0 - AAC_RAHMEN;
    std::printf("%.3f s aufgenommen, %.3f s auf der Platte\n", aufgenommen, auf_platte);
    EXPECT_GT(auf_platte, aufgenommen - 0.25 - AAC_RAHMEN / 2) << "recorded for " << aufgenommen << " s";

    const std::string aus = test::ausgabe_von([] { reste_aufraeumen(); });
    EXPECT_EQ(aus, "Aufnahme aufgehoben: sprechwerk-2.m4a\n");
    EXPECT_TRUE(fs::is_empty(AUFNAHMEN()));
    const fs::path wartet = UNERLEDIGT() / "sprechwerk-2.m4a";
    ASSERT_TRUE(fs::exists(wartet));
    EXPECT_EQ(test::datei_lesen(wartet).find("moof"), std::string::npos) << "a plain file";
    EXPECT_NEAR(static_cast<double>(test::tonspur_proben(wartet).size()) / 16000.0, auf_platte, AAC_RAHMEN);
}

// A file that cannot grow any more ends the recording at once, while the key is still held, with
// a line; what reached the file goes on to be processed, marked incomplete.
TEST_F(Aufnahme, VolleDateiBeendetDieAufnahmeUndBehaeltDasGeschriebene) {
    konfig_aendern("toene", false);  // a sound would land in the recording
    std::promise<std::pair<fs::path, std::optional<std::string>>> uebergabe;
    auto uebergeben = uebergabe.get_future();
    auto werk = std::make_shared<Sprechwerk>(std::make_unique<PillenfensterOhneAnzeige>());
    werk->_verarbeiten = [&](fs::path p, long, std::vector<double>, std::chrono::steady_clock::time_point) {
        uebergabe.set_value({p, unvollstaendig_nehmen(p)});
    };
    testing::internal::CaptureStdout();
    bool lief_noch = false;
    {
        // About a second and a half of fragments fit.
        test::Dateigrenze grenze(12000);
        werk->start();
        ASSERT_TRUE(werk->laeuft());
        while (werk->recorder->currentTime() == 0.0) hauptschleife_pumpen(20ms);
        auto fertig = std::async(std::launch::async, [this] {
            for (int i = 0; i < 2; ++i) test::abspielen(sprache);
        });
        const auto bis = std::chrono::steady_clock::now() + 15s;
        while (werk->laeuft() && std::chrono::steady_clock::now() < bis) hauptschleife_pumpen(20ms);
        lief_noch = fertig.wait_for(0s) != std::future_status::ready;
        fertig.get();
    }
    const std::string aus = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(werk->laeuft()) << aus;
    EXPECT_TRUE(lief_noch) << "ended while the speech still played";
    ASSERT_EQ(uebergeben.wait_for(10s), std::future_status::ready) << aus;
    const auto [pfad, satz] = uebergeben.get();
    const std::string anfang = "Aufnahme abgebrochen: „" + pfad.string() + "\" lässt sich nicht schreiben (File too large) — die ersten ";
    const auto stelle = aus.find(anfang);
    ASSERT_NE(stelle, std::string::npos) << aus;
    std::string zahl = aus.substr(stelle + anfang.size(), 4);
    std::replace(zahl.begin(), zahl.end(), ',', '.');
    const double genannt = std::stod(zahl);
    EXPECT_NE(aus.find(" s werden verarbeitet.\n", stelle), std::string::npos) << aus;
    ASSERT_TRUE(satz.has_value());
    EXPECT_TRUE(satz->starts_with("Die Aufnahme ist unvollständig: nur die ersten ")) << *satz;
    const double in_datei = static_cast<double>(test::tonspur_proben(pfad).size()) / 16000.0;
    EXPECT_GT(genannt, 0.5);
    EXPECT_NEAR(in_datei, genannt, 0.05 + 2 * AAC_RAHMEN) << "what the line names is in the file";
    EXPECT_GT(test::spitze(test::tonspur_proben(pfad)), 0.05f) << "with the speech";
    werk.reset();
    hauptschleife_pumpen(50ms);
}

// The start-up's rule for what an earlier run left, on small files cut as a kill leaves them: a
// recording that holds any audio is kept pending, however short (what a kill cut off was longer);
// one without audio (the header alone, no recording at all) is deleted.
TEST(AufnahmeReste, WasTonEnthaeltWirdAufgehobenDerRestGeloescht) {
    test::TempHeim heim;
    fs::create_directories(AUFNAHMEN());
    // Fragmented as the recorder writes it: half a second of a tone, a fragment every two frames.
    const fs::path ganz = heim.pfad() / "ganz.m4a";
    const auto l = test::ausfuehren({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:r=16000:d=0.5", "-ac",
                                     "1", "-c:a", "aac", "-b:a", "48k", "-movflags", "empty_moov+default_base_moof",
                                     "-frag_duration", "100000", ganz.string()});
    ASSERT_EQ(l.status, 0) << l.fehler;
    const std::string bytes = test::datei_lesen(ganz);
    std::vector<std::size_t> fragmente;  // where each fragment's box begins
    for (auto p = bytes.find("moof"); p != std::string::npos; p = bytes.find("moof", p + 1)) fragmente.push_back(p - 4);
    ASSERT_GE(fragmente.size(), 3u);
    struct Fall {
        const char* name;
        std::string inhalt;
        bool bleibt;
        double sekunden;  // of audio kept
    };
    const Fall faelle[] = {
        {"sprechwerk-1.m4a", bytes.substr(0, fragmente[0]), false, 0.0},
        // Cut inside the second fragment: the first one's single frame of audio is all there is.
        {"sprechwerk-2.m4a", bytes.substr(0, (fragmente[1] + fragmente[2]) / 2), true, AAC_RAHMEN},
        {"sprechwerk-3.m4a", bytes, true, 0.5},
        {"sprechwerk-4.m4a", "keine Aufnahme", false, 0.0},
        {"pegel-5.m4a", bytes, false, 0.0},
    };
    for (const auto& f : faelle) test::datei_schreiben(AUFNAHMEN() / f.name, f.inhalt);
    const std::string aus = test::ausgabe_von([] { reste_aufraeumen(); });
    EXPECT_EQ(aus, "Aufnahme aufgehoben: sprechwerk-2.m4a\nAufnahme aufgehoben: sprechwerk-3.m4a\n");
    EXPECT_TRUE(fs::is_empty(AUFNAHMEN()));
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        const fs::path wartet = UNERLEDIGT() / f.name;
        EXPECT_EQ(fs::exists(wartet), f.bleibt);
        if (!f.bleibt || !fs::exists(wartet)) continue;
        const double sekunden = static_cast<double>(test::tonspur_proben(wartet).size()) / 16000.0;
        EXPECT_NEAR(sekunden, f.sekunden, AAC_RAHMEN);
    }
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
