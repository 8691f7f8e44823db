#include "basis/daten.hpp"
#include "dictation/nebenher.hpp"
#include "dictation/sprechwerk.hpp"
#include "feedback/overlay.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/pillenfenster.hpp"
#include "tests/hilfe/toene_mitschnitt.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace orvane {
namespace {
namespace fs = std::filesystem;

// The sounds in name order: players started close together may note themselves in any order.
std::vector<std::string> sortiert(std::vector<std::string> namen) {
    std::sort(namen.begin(), namen.end());
    return namen;
}

// What the stand-in recorder was asked to do.
struct Ersatzzustand {
    bool nimmt_auf = false;
    bool gestoppt = false;
    double sekunden = 0.0;
};

class Ersatzrecorder : public Recorder {
public:
    explicit Ersatzrecorder(std::shared_ptr<Ersatzzustand> z) : z_(std::move(z)) {}
    void setMeteringEnabled(bool) override {}
    bool record() override { return z_->nimmt_auf = true; }
    void pause() override { z_->nimmt_auf = false; }
    void stop() override {
        z_->nimmt_auf = false;
        z_->gestoppt = true;
    }
    double currentTime() const override { return z_->sekunden; }
    void updateMeters() override {}
    double averagePowerForChannel(int) const override { return -21.5; }
    double peakPowerForChannel(int) const override { return -12.0; }

private:
    std::shared_ptr<Ersatzzustand> z_;
};

// Everything a finished recording was handed to the worker with.
struct Uebergabe {
    fs::path pfad;
    long lauf = 0;
    std::vector<double> proben;
};

class Diktat : public testing::Test {
protected:
    Diktat() : toene(heim.pfad()) {
        fs::create_directories(heim.pfad() / "tmp");
        ::setenv("TMPDIR", (heim.pfad() / "tmp").c_str(), 1);
        auto f = std::make_unique<PillenfensterOhneAnzeige>();
        fenster = f.get();
        werk = std::make_unique<Sprechwerk>(std::move(f));
        werk->_recorder_anlegen = [this](const fs::path& p) -> std::unique_ptr<Recorder> {
            if (!gelingt) return nullptr;
            fs::create_directories(p.parent_path());  // as the platform recorder's factory makes it
            test::datei_schreiben(p, "aufnahme");
            zustand = std::make_shared<Ersatzzustand>();
            zustand->nimmt_auf = true;
            return std::make_unique<Ersatzrecorder>(zustand);
        };
        werk->_verarbeiten = [this](fs::path p, long n, std::vector<double> proben,
                                    std::chrono::steady_clock::time_point) {
            std::lock_guard lock(riegel);
            uebergeben.push_back({std::move(p), n, std::move(proben)});
            wecker.notify_all();
        };
    }
    ~Diktat() override {
        // Sounds still queued for the helper thread start while this test's stand-in player is
        // first in PATH, not in the next test's.
        nebenher_abwarten();
        werk.reset();
        ::unsetenv("TMPDIR");
    }

    // Runs the main loop until the overlay's tick has stopped (at most two seconds).
    void takt_ausklingen() {
        for (int i = 0; i < 50 && werk->overlay->timer; ++i) hauptschleife_pumpen(std::chrono::milliseconds(40));
    }

    std::vector<Uebergabe> warten_auf_werke(std::size_t anzahl) {
        std::unique_lock lock(riegel);
        wecker.wait_for(lock, std::chrono::seconds(10), [&] { return uebergeben.size() >= anzahl; });
        return uebergeben;
    }

    test::TempHeim heim;
    test::ToeneMitschnitt toene;
    PillenfensterOhneAnzeige* fenster = nullptr;
    std::unique_ptr<Sprechwerk> werk;
    bool gelingt = true;
    std::shared_ptr<Ersatzzustand> zustand;
    std::mutex riegel;
    std::condition_variable wecker;
    std::vector<Uebergabe> uebergeben;
};

TEST_F(Diktat, FehlschlagenderRecorderVerbrauchtKeineLaufnummer) {
    gelingt = false;
    werk->start();
    EXPECT_EQ(werk->lauf, 0);
    EXPECT_EQ(werk->overlay->modus, Modus::keiner);
    EXPECT_FALSE(werk->laeuft());
    ASSERT_TRUE(werk->pfad);
    EXPECT_EQ(werk->pfad->parent_path(), AUFNAHMEN());
    EXPECT_EQ(fenster->nach_vorn_gerufen, 0);
    EXPECT_EQ(toene.warten_auf(1), std::vector<std::string>{"Basso.wav"});
}

TEST_F(Diktat, StartZeigtDieAnzeigeUndKlingt) {
    werk->start();
    EXPECT_EQ(werk->lauf, 1);
    EXPECT_EQ(werk->overlay->modus, Modus::hoert);
    EXPECT_TRUE(werk->laeuft());
    EXPECT_TRUE(werk->overlay->timer);
    EXPECT_EQ(fenster->nach_vorn_gerufen, 1);
    const std::string name = werk->pfad->filename().string();
    EXPECT_TRUE(name.starts_with("sprechwerk-") && name.ends_with(".m4a")) << name;
    EXPECT_EQ(name.size(), std::string("sprechwerk-1700000000000.m4a").size());
    EXPECT_EQ(toene.warten_auf(1), std::vector<std::string>{"Tink.wav"});
}

TEST_F(Diktat, MeldungenAlterLaeufeBleibenOhneWirkung) {
    werk->start();
    werk->_melden(Modus::keiner, 0);
    EXPECT_EQ(werk->overlay->modus, Modus::hoert);
    werk->_melden(Modus::keiner, 1);
    EXPECT_EQ(werk->overlay->modus, Modus::keiner);
    // The next tick stops; a report on the main thread starts it again before it returns.
    takt_ausklingen();
    const int vorher = fenster->nach_vorn_gerufen;
    werk->_melden(Modus::fehler, 1);
    EXPECT_EQ(werk->overlay->modus, Modus::fehler);
    EXPECT_TRUE(werk->overlay->timer);
    EXPECT_EQ(fenster->nach_vorn_gerufen, vorher + 1);
}

TEST_F(Diktat, MeldungVomArbeiterReichtDenTaktAnDieHauptschleife) {
    werk->start();
    werk->_melden(Modus::keiner, 1);
    takt_ausklingen();
    std::thread([&] { werk->_melden(Modus::kopiert, 1); }).join();
    EXPECT_EQ(werk->overlay->modus, Modus::kopiert);
    EXPECT_FALSE(werk->overlay->timer);
    hauptschleife_pumpen(std::chrono::milliseconds(20));
    EXPECT_TRUE(werk->overlay->timer);
}

TEST_F(Diktat, AbbrechenVerwirftDieAufnahme) {
    werk->start();
    const fs::path datei = *werk->pfad;
    ASSERT_TRUE(fs::exists(datei));
    EXPECT_TRUE(werk->abbrechen());
    EXPECT_TRUE(zustand->gestoppt);
    EXPECT_FALSE(werk->laeuft());
    EXPECT_FALSE(fs::exists(datei));
    EXPECT_EQ(werk->overlay->modus, Modus::keiner);
    EXPECT_EQ(werk->lauf, 1);
    EXPECT_FALSE(werk->abbrechen());
    EXPECT_EQ(sortiert(toene.warten_auf(2)), (std::vector<std::string>{"Funk.wav", "Tink.wav"}));
    EXPECT_TRUE(warten_auf_werke(0).empty());
}

TEST_F(Diktat, PauseHaeltAnUndNimmtWiederAuf) {
    werk->start();
    EXPECT_TRUE(werk->pause_um());
    EXPECT_TRUE(werk->pausiert);
    EXPECT_TRUE(werk->ist_pausiert());
    EXPECT_FALSE(zustand->nimmt_auf);
    EXPECT_EQ(werk->overlay->modus, Modus::pause);
    EXPECT_TRUE(werk->pause_um());
    EXPECT_FALSE(werk->pausiert);
    EXPECT_TRUE(zustand->nimmt_auf);
    EXPECT_EQ(werk->overlay->modus, Modus::hoert);
    EXPECT_EQ(werk->lauf, 1);
    EXPECT_EQ(sortiert(toene.warten_auf(3)), (std::vector<std::string>{"Pop.wav", "Tink.wav", "Tink.wav"}));
}

TEST_F(Diktat, AbbrechenInDerPauseHebtSieAuf) {
    werk->start();
    werk->pause_um();
    EXPECT_TRUE(werk->abbrechen());
    EXPECT_FALSE(werk->pausiert);
}

TEST_F(Diktat, ZuKurzeAufnahmeVerschwindetStill) {
    werk->start();
    werk->pause_um();
    const fs::path datei = *werk->pfad;
    werk->stop();
    EXPECT_FALSE(werk->pausiert);
    EXPECT_FALSE(werk->laeuft());
    EXPECT_FALSE(fs::exists(datei));
    EXPECT_EQ(werk->overlay->modus, Modus::keiner);
    EXPECT_EQ(sortiert(toene.nach_ruhe()), (std::vector<std::string>{"Pop.wav", "Tink.wav"}));
}

TEST_F(Diktat, OhneAufnahmeGeschiehtNichts) {
    EXPECT_FALSE(werk->pause_um());
    EXPECT_FALSE(werk->abbrechen());
    werk->stop();
    EXPECT_EQ(werk->overlay->modus, Modus::keiner);
    EXPECT_EQ(werk->lauf, 0);
    EXPECT_EQ(werk->pegel(), -160.0);
    EXPECT_TRUE(toene.nach_ruhe().empty());
}

TEST_F(Diktat, PegelIstDieMittlereLeistung) {
    werk->start();
    EXPECT_EQ(werk->pegel(), -21.5);
}

TEST_F(Diktat, AbVierZehntelSekundenGehtDieAufnahmeAnDenArbeiter) {
    for (double sekunden : {0.39, 0.4, 2.5}) {
        werk->start();
        zustand->sekunden = sekunden;
        werk->overlay->roh = {-30.0, -25.0, sekunden};
        const fs::path datei = *werk->pfad;
        werk->stop();
        EXPECT_TRUE(zustand->gestoppt);
        if (sekunden < MIN_SEKUNDEN) {
            EXPECT_FALSE(fs::exists(datei));
            EXPECT_EQ(werk->overlay->modus, Modus::keiner);
        } else {
            EXPECT_TRUE(fs::exists(datei));
            EXPECT_EQ(werk->overlay->modus, Modus::denkt);
        }
    }
    auto werke = warten_auf_werke(2);
    ASSERT_EQ(werke.size(), 2u);
    std::sort(werke.begin(), werke.end(), [](auto& a, auto& b) { return a.lauf < b.lauf; });
    EXPECT_EQ(werke[0].lauf, 2);
    EXPECT_EQ(werke[0].proben, (std::vector<double>{-30.0, -25.0, 0.4}));
    EXPECT_EQ(werke[1].lauf, 3);
    EXPECT_TRUE(fs::exists(werke[1].pfad));
    EXPECT_EQ(werke[1].proben.back(), 2.5);
}

TEST_F(Diktat, NeueAufnahmeGewinntGegenDenArbeiterDerAlten) {
    std::promise<void> weiter;
    auto freigabe = weiter.get_future().share();
    werk->_verarbeiten = [&, freigabe](fs::path, long n, std::vector<double>, std::chrono::steady_clock::time_point) {
        freigabe.wait();
        werk->_melden(Modus::fehler, n);
        std::lock_guard lock(riegel);
        uebergeben.push_back({});
        wecker.notify_all();
    };
    werk->start();
    zustand->sekunden = 1.0;
    werk->stop();
    werk->start();
    weiter.set_value();
    warten_auf_werke(1);
    EXPECT_EQ(werk->overlay->modus, Modus::hoert);
}

// A worker co-owns the dictation control: when the owner lets go while a text is still on its
// way, the control lives on until the worker is done, and then goes on the main thread.
TEST(Arbeiter, HaeltDieSteuerungBisZuSeinemEnde) {
    test::TempHeim heim;
    fs::create_directories(heim.pfad() / "tmp");
    ::setenv("TMPDIR", (heim.pfad() / "tmp").c_str(), 1);
    auto werk = std::make_shared<Sprechwerk>(std::make_unique<PillenfensterOhneAnzeige>());
    auto zustand = std::make_shared<Ersatzzustand>();
    werk->_recorder_anlegen = [zustand](const fs::path& p) -> std::unique_ptr<Recorder> {
        test::datei_schreiben(p, "aufnahme");
        return std::make_unique<Ersatzrecorder>(zustand);
    };
    std::promise<void> weiter, fertig;
    auto freigabe = weiter.get_future().share();
    Sprechwerk* roh = werk.get();
    werk->_verarbeiten = [roh, freigabe, &fertig](fs::path, long n, std::vector<double>,
                                                  std::chrono::steady_clock::time_point) {
        freigabe.wait();
        roh->_melden(Modus::fehler, n);
        fertig.set_value();
    };
    werk->start();
    zustand->sekunden = 1.0;
    werk->stop();
    const std::weak_ptr<Sprechwerk> schwach = werk;
    werk.reset();
    EXPECT_FALSE(schwach.expired()) << "the worker's control is gone before the worker";
    weiter.set_value();
    fertig.get_future().wait();
    for (int i = 0; i < 50 && !schwach.expired(); ++i) hauptschleife_pumpen(std::chrono::milliseconds(40));
    EXPECT_TRUE(schwach.expired()) << "the last owner let go of the control";
    ::unsetenv("TMPDIR");
}

// Work handed to the main loop and timer steps that throw end as a printed line; the loop runs on.
TEST(Hauptschleife, AusnahmenErreichenGlibNicht) {
    bool danach = false;
    std::unique_ptr<Zeitgeber> takt;
    const std::string aus = test::ausgabe_von([&] {
        im_hauptfaden([] { throw std::runtime_error("Arbeit kaputt"); });
        takt = std::make_unique<Zeitgeber>(std::chrono::milliseconds(5),
                                           []() -> bool { throw std::runtime_error("Takt kaputt"); });
        im_hauptfaden([&] { danach = true; });
        hauptschleife_pumpen(std::chrono::milliseconds(100));
    });
    EXPECT_TRUE(danach);
    EXPECT_FALSE(takt->aktiv()) << "a failing step ends its timer";
    EXPECT_NE(aus.find("Fehler: Arbeit kaputt\n"), std::string::npos) << aus;
    EXPECT_NE(aus.find("Fehler: Takt kaputt\n"), std::string::npos) << aus;
    EXPECT_EQ(std::count(aus.begin(), aus.end(), '\n'), 2) << "the failed step did not run again: " << aus;
}

// Without the sound library (this test binary has none) a recording cannot be brought into its
// final form: it stays where it is for a start that can, and says so. What nobody needs goes
// (the level commands' recordings, a remux or text write cut off), the rest is left alone, and
// nothing stops the others.
TEST(Aufraeumen, LoeschtNurWasNiemandBrauchtUndBehaeltDieDiktate) {
    test::TempHeim heim;
    const fs::path ordner = AUFNAHMEN();
    fs::create_directories(ordner / "sprechwerk-1.m4a");  // a folder with content cannot be deleted
    test::datei_schreiben(ordner / "sprechwerk-1.m4a" / "inhalt", "x");
    for (const char* name : {"sprechwerk-2.m4a", "sprechwerk-2.txt", "pegel-3.m4a", ".sprechwerk-4.m4a.neu",
                             ".sprechwerk-2.txt.neu", "sprechwerk-5.wav", "andere-6.m4a"})
        test::datei_schreiben(ordner / name, "x");
    const std::string aus = test::ausgabe_von([] { reste_aufraeumen(); });
    std::vector<std::string> uebrig;
    for (auto& e : fs::directory_iterator(ordner)) uebrig.push_back(e.path().filename().string());
    std::sort(uebrig.begin(), uebrig.end());
    EXPECT_EQ(uebrig, (std::vector<std::string>{"andere-6.m4a", "sprechwerk-1.m4a", "sprechwerk-2.m4a",
                                                "sprechwerk-2.txt", "sprechwerk-5.wav"}));
    EXPECT_EQ(aus, "Aufnahme sprechwerk-2.m4a bleibt bis zum nächsten Start liegen (keine Tonbibliothek angeschlossen).\n");
    EXPECT_FALSE(fs::exists(UNERLEDIGT()));
}

// Recordings in progress lie in the state folder (XDG_STATE_HOME, else ~/.local/state), in a folder
// of each data folder's own: a start from another home sharing the state folder never takes them.
TEST(Aufraeumen, JederDatenordnerHatSeinenEigenenAufnahmeordner) {
    test::TempHeim heim;
    EXPECT_EQ(AUFNAHMEN().parent_path(), heim.pfad() / ".local" / "state" / "Orvane");
    ::setenv("XDG_STATE_HOME", (heim.pfad() / "zustand").c_str(), 1);
    daten_einrichten(heim.pfad());
    const fs::path hier = AUFNAHMEN();
    daten_einrichten(heim.pfad() / "anderes");
    const fs::path dort = AUFNAHMEN();
    ::unsetenv("XDG_STATE_HOME");
    daten_einrichten(heim.pfad());
    EXPECT_EQ(hier.parent_path(), heim.pfad() / "zustand" / "Orvane");
    EXPECT_EQ(dort.parent_path(), heim.pfad() / "zustand" / "Orvane");
    EXPECT_NE(hier, dort);
}

}  // namespace
}  // namespace orvane
