#include "basis/c_griff.hpp"
#include "basis/konfig.hpp"
#include "delivery/einfuegen.hpp"
#include "plattform/fokus.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/tastatur.hpp"
#include "plattform/zwischenablage.hpp"
#include "tests/hilfe/arbeiter.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <exception>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvane {
namespace {
using namespace std::chrono_literals;

// The text window as a child process; it ends when its standard input closes.
class Textfenster {
public:
    explicit Textfenster(const std::string& fokus) {
        int ein[2], aus[2];
        if (::pipe2(ein, O_CLOEXEC) != 0 || ::pipe2(aus, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(ein[0], 0);
            ::dup2(aus[1], 1);
            ::execl(TEXTFENSTER, TEXTFENSTER, fokus.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ein[0]);
        ::close(aus[1]);
        schreiben_ = ein[1];
        lesen_ = aus[0];
    }
    ~Textfenster() {
        ::close(schreiben_);
        int st = 0;
        for (int i = 0; i < 200 && ::waitpid(pid_, &st, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
        ::close(lesen_);
    }
    // The next line, or "" after `grenze`; pumps the main loop meanwhile (it serves the clipboard).
    std::string zeile(std::chrono::milliseconds grenze = 10s) {
        const auto ende = std::chrono::steady_clock::now() + grenze;
        while (std::chrono::steady_clock::now() < ende) {
            auto pos = puffer_.find('\n');
            if (pos != std::string::npos) {
                std::string z = puffer_.substr(0, pos);
                puffer_.erase(0, pos + 1);
                return z;
            }
            pollfd p{lesen_, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char b[256];
                ssize_t n = ::read(lesen_, b, sizeof b);
                if (n <= 0) return "";
                puffer_.append(b, static_cast<size_t>(n));
            } else {
                hauptschleife_pumpen(5ms);
            }
        }
        return "";
    }
    // Lines until one equals `gesucht`; answers whether it came.
    bool warten_auf(const std::string& gesucht) {
        for (std::string z = zeile(); !z.empty(); z = zeile())
            if (z == gesucht) return true;
        return false;
    }

private:
    pid_t pid_ = -1;
    int schreiben_ = -1, lesen_ = -1;
    std::string puffer_;
};

using test::auf_arbeiter;

struct Schreibtisch {
    test::TempHeim heim;
    Schreibtisch() {
        // The bus first: applications join the accessibility bus only when it is there at their start.
        test::sitzungsbus();
        test::x_server();
    }
};

TEST(EinfuegenAmBildschirm, LandetImTextfeldUndBleibtInDerAblage) {
    Schreibtisch tisch;
    Textfenster fenster("feld");
    ASSERT_TRUE(fenster.warten_auf("bereit"));
    bool eingefuegt = auf_arbeiter([] { return einfuegen("Grüße aus dem Diktat"); });
    EXPECT_TRUE(eingefuegt);
    EXPECT_TRUE(fenster.warten_auf("text:Grüße aus dem Diktat"));
    EXPECT_EQ(zwischenablage_lesen(), "Grüße aus dem Diktat");
}

TEST(EinfuegenAmBildschirm, GehaltenerModifikatorVerdirbtDasEinfuegenNicht) {
    Schreibtisch tisch;
    Textfenster fenster("feld");
    ASSERT_TRUE(fenster.warten_auf("bereit"));
    ASSERT_EQ(test::ausfuehren({"xdotool", "keydown", "alt"}, 10).status, 0);
    bool eingefuegt = auf_arbeiter([] { return einfuegen("trotz Alt"); });
    EXPECT_TRUE(eingefuegt);
    EXPECT_TRUE(fenster.warten_auf("text:trotz Alt"));
    test::ausfuehren({"xdotool", "keyup", "alt"}, 10);
}

TEST(EinfuegenAmBildschirm, NochGehalteneUmschalttasteGiltNachDemEinfuegenWieder) {
    Schreibtisch tisch;
    // The running program's listener knows which keys the user holds.
    std::unique_ptr<Mithoerer> hoerer = Mithoerer::anlegen([](Ereignisart, const Tastenereignis&) {});
    hoerer->einschalten();
    Textfenster fenster("feld");
    ASSERT_TRUE(fenster.warten_auf("bereit"));
    ASSERT_EQ(test::ausfuehren({"xdotool", "keydown", "shift"}, 10).status, 0);
    EXPECT_TRUE(auf_arbeiter([] { return einfuegen("x"); }));
    EXPECT_TRUE(fenster.warten_auf("text:x"));
    ASSERT_EQ(test::ausfuehren({"xdotool", "key", "a"}, 10).status, 0);
    EXPECT_TRUE(fenster.warten_auf("text:xA"));
    ASSERT_EQ(test::ausfuehren({"xdotool", "keyup", "shift"}, 10).status, 0);
    ASSERT_EQ(test::ausfuehren({"xdotool", "key", "a"}, 10).status, 0);
    EXPECT_TRUE(fenster.warten_auf("text:xAa")) << "no key stays down once the user let go";
}

// Another client that takes the clipboard and never answers a request for it.
class StummeAblage {
public:
    StummeAblage() : anzeige_(XOpenDisplay(nullptr)) {
        if (!anzeige_) throw std::runtime_error("kein X-Bildschirm");
        Display* d = anzeige_.get();
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        const Atom ablage = XInternAtom(d, "CLIPBOARD", False);
        XSetSelectionOwner(d, ablage, w, CurrentTime);
        XSync(d, False);
        besitzt_ = XGetSelectionOwner(d, ablage) == w;
    }
    bool besitzt() const { return besitzt_; }

private:
    CGriff<Display, XCloseDisplay> anzeige_;
    bool besitzt_ = false;
};

TEST(EinfuegenAmBildschirm, StummeAblageHaeltDasEinfuegenNichtAuf) {
    Schreibtisch tisch;
    konfig_aendern("zwischenablage_behalten", false);
    Textfenster fenster("feld");
    ASSERT_TRUE(fenster.warten_auf("bereit"));
    StummeAblage stumm;
    ASSERT_TRUE(stumm.besitzt());
    std::atomic<bool> fertig{false};
    bool eingefuegt = false;
    std::thread arbeiter([&] {
        eingefuegt = einfuegen("trotz stummer Ablage");
        fertig = true;
    });
    // Well before the toolkit would give up on the owner.
    const bool gelandet = fenster.warten_auf("text:trotz stummer Ablage");
    while (!fertig) hauptschleife_pumpen(5ms);
    arbeiter.join();
    EXPECT_TRUE(gelandet);
    EXPECT_TRUE(eingefuegt);
    // The silent owner had no text to give back: the dictated one stays.
    hauptschleife_pumpen(1300ms);
    EXPECT_EQ(zwischenablage_lesen(), "trotz stummer Ablage");
}

TEST(EinfuegenAmBildschirm, FokusAufKnopfLaesstDenTextKopiert) {
    Schreibtisch tisch;
    Textfenster fenster("knopf");
    ASSERT_TRUE(fenster.warten_auf("bereit"));
    testing::internal::CaptureStdout();
    bool eingefuegt = auf_arbeiter([] { return einfuegen("nur kopiert"); });
    const std::string aus = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(eingefuegt);
    EXPECT_EQ(aus, "Kein Eingabefeld im Fokus (push button), Text bleibt in der Zwischenablage.\n");
    EXPECT_EQ(zwischenablage_lesen(), "nur kopiert");
}

TEST(EinfuegenAmBildschirm, FruehererTextKommtZurueckAberKeineNeueKopie) {
    Schreibtisch tisch;
    konfig_aendern("zwischenablage_behalten", false);
    Textfenster fenster("feld");
    ASSERT_TRUE(fenster.warten_auf("bereit"));

    zwischenablage_setzen("vorher");
    EXPECT_TRUE(auf_arbeiter([] { return einfuegen("eins"); }));
    EXPECT_TRUE(fenster.warten_auf("text:eins"));
    EXPECT_EQ(zwischenablage_lesen(), "eins");
    hauptschleife_pumpen(1300ms);
    EXPECT_EQ(zwischenablage_lesen(), "vorher");

    EXPECT_TRUE(auf_arbeiter([] { return einfuegen("zwei"); }));
    EXPECT_TRUE(fenster.warten_auf("text:einszwei"));
    // The user copies the field's text within the second before the earlier text would come back.
    ASSERT_EQ(test::ausfuehren({"xdotool", "key", "ctrl+a", "ctrl+c"}, 10).status, 0);
    hauptschleife_pumpen(100ms);
    ASSERT_EQ(zwischenablage_lesen(), "einszwei");
    hauptschleife_pumpen(1300ms);
    EXPECT_EQ(zwischenablage_lesen(), "einszwei");
}

// Waits until the focused window has the class `klasse`; pumps the main loop meanwhile.
bool fokus_auf_klasse(const std::string& klasse) {
    const auto ende = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < ende) {
        const std::optional<Fensterklasse> f = fokusfenster_klasse();
        if (f && f->klasse == klasse) return true;
        hauptschleife_pumpen(50ms);
    }
    return false;
}

// Waits until `datei` holds `inhalt`; pumps the main loop meanwhile (it serves the clipboard).
bool datei_haelt(const std::filesystem::path& datei, const std::string& inhalt) {
    const auto ende = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < ende && test::datei_lesen(datei) != inhalt) hauptschleife_pumpen(20ms);
    return test::datei_lesen(datei) == inhalt;
}

TEST(EinfuegenAmBildschirm, TerminalOhneBedienungshilfenNachFensterklasse) {
    Schreibtisch tisch;
    struct Fall {
        const char* programm;
        const char* klasse;
        bool eingefuegt;
        const char* ausgabe;
    } faelle[] = {
        {"stterm", "st-256color", true, ""},
        // xterm has no key for pasting the clipboard: Control+V would type ^V.
        {"xterm", "XTerm", false, "Kein Eingabefeld im Fokus (XTerm), Text bleibt in der Zwischenablage.\n"},
    };
    for (const auto& f : faelle) {
        const std::filesystem::path datei = tisch.heim.pfad() / (std::string(f.programm) + ".txt");
        test::datei_schreiben(datei, "");
        // The program in the terminal writes every byte it receives into the file.
        test::Hintergrundlauf terminal(
            {f.programm, "-e", "sh", "-c", "stty raw -echo; exec cat > '" + datei.string() + "'"});
        ASSERT_TRUE(fokus_auf_klasse(f.klasse)) << f.programm;
        hauptschleife_pumpen(300ms);
        const std::string text = std::string("aus ") + f.programm;
        bool eingefuegt = !f.eingefuegt;
        const std::string aus = test::ausgabe_von([&] { eingefuegt = auf_arbeiter([&] { return einfuegen(text); }); });
        EXPECT_EQ(eingefuegt, f.eingefuegt) << f.programm;
        EXPECT_EQ(aus, f.ausgabe) << f.programm;
        if (f.eingefuegt) {
            EXPECT_TRUE(datei_haelt(datei, text)) << f.programm << ": " << test::datei_lesen(datei);
        } else {
            hauptschleife_pumpen(300ms);
            EXPECT_EQ(test::datei_lesen(datei), "") << f.programm;
        }
        EXPECT_EQ(zwischenablage_lesen(), text) << f.programm;
    }
}

TEST(Zwischenablage, LeerenNimmtAuchDerFremdenAblageDenText) {
    Schreibtisch tisch;
    zwischenablage_setzen("eigener Text");
    zwischenablage_leeren();
    EXPECT_EQ(zwischenablage_lesen(), std::nullopt);

    Textfenster fenster("feld");
    ASSERT_TRUE(fenster.warten_auf("bereit"));
    ASSERT_EQ(test::ausfuehren({"xdotool", "type", "fremd"}, 10).status, 0);
    ASSERT_TRUE(fenster.warten_auf("text:fremd"));
    ASSERT_EQ(test::ausfuehren({"xdotool", "key", "ctrl+a", "ctrl+c"}, 10).status, 0);
    hauptschleife_pumpen(200ms);
    ASSERT_EQ(zwischenablage_lesen(), "fremd");
    zwischenablage_leeren();
    EXPECT_EQ(zwischenablage_lesen(), std::nullopt);
}

TEST(Fokusabfrage, OhneBusWirdEingefuegt) {
    Schreibtisch tisch;
    Textfenster fenster("knopf");
    ASSERT_TRUE(fenster.warten_auf("bereit"));
    EXPECT_FALSE(eingabefeld_aktiv()) << "with the bus the button is seen";
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const char* laufzeit = std::getenv("XDG_RUNTIME_DIR");
    const std::string alte_laufzeit = laufzeit ? laufzeit : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(fokus_element(), nullptr);
    EXPECT_TRUE(eingabefeld_aktiv());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    if (laufzeit) ::setenv("XDG_RUNTIME_DIR", alte_laufzeit.c_str(), 1);
}

}  // namespace
}  // namespace orvane
