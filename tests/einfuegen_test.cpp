#include "basis/konfig.hpp"
#include "delivery/einfuegen.hpp"
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvane {
namespace {

// An element as the accessibility query reports it; nothing = that query failed.
class Probeelement : public Fokuselement {
public:
    Probeelement(std::optional<bool> einstellbar, std::optional<Rolle> rolle, int* rollenfragen)
        : einstellbar_(einstellbar), rolle_(std::move(rolle)), rollenfragen_(rollenfragen) {}
    std::optional<bool> wert_einstellbar() override { return einstellbar_; }
    std::optional<Rolle> rolle() override {
        ++*rollenfragen_;
        return rolle_;
    }
    bool terminal() override { return false; }

private:
    std::optional<bool> einstellbar_;
    std::optional<Rolle> rolle_;
    int* rollenfragen_;
};

// A clipboard in memory and a keystroke counter in place of the desktop.
struct Probedesktop {
    std::mutex m;
    std::optional<std::string> ablage;
    int tastendruecke = 0;
    int rollenfragen = 0;
    std::function<std::unique_ptr<Fokuselement>()> fokus;
    Einfuegewege alt = _einfuegewege();

    Probedesktop() {
        Einfuegewege& w = _einfuegewege();
        w.lesen = [this] {
            std::lock_guard l(m);
            return ablage;
        };
        w.leeren = [this] {
            std::lock_guard l(m);
            ablage.reset();
        };
        w.setzen = [this](const std::string& t) {
            std::lock_guard l(m);
            ablage = t;
        };
        w.tauschen = [this](const std::string& erwartet, const std::string& neu) {
            std::lock_guard l(m);
            if (ablage != erwartet) return false;
            ablage = neu;
            return true;
        };
        w.fokus = [this] { return fokus(); };
        w.tastendruck = [this](bool) { return [this] { ++tastendruecke; }; };
        w.zurueck_nach = std::chrono::milliseconds(50);
    }
    ~Probedesktop() { _einfuegewege() = alt; }

    void element(std::optional<bool> einstellbar, std::optional<Rolle> rolle) {
        fokus = [=, this]() -> std::unique_ptr<Fokuselement> {
            return std::make_unique<Probeelement>(einstellbar, rolle, &rollenfragen);
        };
    }
    std::optional<std::string> inhalt() {
        std::lock_guard l(m);
        return ablage;
    }
};

using test::ausgabe_von;

TEST(Fokuspruefung, NeinNurWennEineFremdeRolleSicherFeststeht) {
    struct Fall {
        std::optional<bool> einstellbar;
        std::optional<Rolle> rolle;
        bool erwartet;
        int rollenfragen;
    } faelle[] = {
        {true, Rolle{Rollenart::sonstige, "push button"}, true, 0},
        {false, Rolle{Rollenart::terminal, "terminal"}, true, 1},
        {false, Rolle{Rollenart::textfeld, "entry"}, true, 1},
        {false, Rolle{Rollenart::textbereich, "text"}, true, 1},
        {false, Rolle{Rollenart::auswahlfeld, "combo box"}, true, 1},
        {false, std::nullopt, true, 1},
        {std::nullopt, std::nullopt, true, 1},
        {false, Rolle{Rollenart::sonstige, "push button"}, false, 1},
        {std::nullopt, Rolle{Rollenart::sonstige, "menu item"}, false, 1},
    };
    for (const auto& f : faelle) {
        Probedesktop d;
        d.element(f.einstellbar, f.rolle);
        bool aktiv = true;
        std::string aus = ausgabe_von([&] { aktiv = eingabefeld_aktiv(); });
        const std::string name = f.rolle ? f.rolle->name : "-";
        EXPECT_EQ(aktiv, f.erwartet) << name;
        EXPECT_EQ(d.rollenfragen, f.rollenfragen) << name;
        EXPECT_EQ(aus, f.erwartet ? "" : "Kein Eingabefeld im Fokus (" + name +
                                             "), Text bleibt in der Zwischenablage.\n");
    }
}

TEST(Fokuspruefung, OhneElementOderBeiFehlerWirdEingefuegt) {
    Probedesktop d;
    d.fokus = [] { return std::unique_ptr<Fokuselement>(); };
    EXPECT_EQ(ausgabe_von([] { EXPECT_TRUE(eingabefeld_aktiv()); }), "");
    d.fokus = []() -> std::unique_ptr<Fokuselement> { throw std::runtime_error("Bus weg"); };
    EXPECT_EQ(ausgabe_von([] { EXPECT_TRUE(eingabefeld_aktiv()); }),
              "Fokus ließ sich nicht prüfen (Bus weg), füge ein wie bisher.\n");
}

TEST(Einfuegen, OhneElementEntscheidetDieFensterklasse) {
    struct Fall {
        std::optional<Fensterklasse> fenster;
        bool eingefuegt;
        bool terminal;
        const char* ausgabe;
    } faelle[] = {
        {std::nullopt, true, false, ""},
        {Fensterklasse{"gedit", "Gedit"}, true, false, ""},
        {Fensterklasse{"st-256color", "st-256color"}, true, true, ""},
        {Fensterklasse{"kitty", "kitty"}, true, true, ""},
        {Fensterklasse{"Alacritty", "Alacritty"}, true, true, ""},
        {Fensterklasse{"gnome-terminal-server", "Gnome-terminal"}, true, true, ""},
        {Fensterklasse{"xterm", "XTerm"}, false, false,
         "Kein Eingabefeld im Fokus (XTerm), Text bleibt in der Zwischenablage.\n"},
        {Fensterklasse{"urxvt", "URxvt"}, false, false,
         "Kein Eingabefeld im Fokus (URxvt), Text bleibt in der Zwischenablage.\n"},
        {Fensterklasse{"stx", "Stx"}, true, false, ""},
    };
    test::TempHeim heim;
    for (const auto& f : faelle) {
        Probedesktop d;
        d.fokus = [] { return std::unique_ptr<Fokuselement>(); };
        std::vector<bool> tasten;
        _einfuegewege().tastendruck = [&](bool terminal) { return [&, terminal] { tasten.push_back(terminal); }; };
        _einfuegewege().fensterklasse = [&] { return f.fenster; };
        const std::string name = f.fenster ? f.fenster->klasse : "-";
        bool eingefuegt = !f.eingefuegt;
        EXPECT_EQ(ausgabe_von([&] { eingefuegt = einfuegen("Diktat"); }), f.ausgabe) << name;
        EXPECT_EQ(eingefuegt, f.eingefuegt) << name;
        EXPECT_EQ(tasten, f.eingefuegt ? std::vector<bool>{f.terminal} : std::vector<bool>{}) << name;
        EXPECT_EQ(d.inhalt(), "Diktat") << name;
    }
}

TEST(Einfuegen, OhneEingabefeldBleibtDerTextLiegenAuchOhneBehalten) {
    test::TempHeim heim;
    konfig_aendern("zwischenablage_behalten", false);
    Probedesktop d;
    d.ablage = "vorher";
    d.element(false, Rolle{Rollenart::sonstige, "push button"});
    bool eingefuegt = true;
    ausgabe_von([&] { eingefuegt = einfuegen("Diktat"); });
    EXPECT_FALSE(eingefuegt);
    EXPECT_EQ(d.tastendruecke, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(d.inhalt(), "Diktat");
}

TEST(Einfuegen, BehaltenLaesstDasDiktatInDerAblage) {
    test::TempHeim heim;
    Probedesktop d;
    d.ablage = "vorher";
    d.element(true, std::nullopt);
    EXPECT_TRUE(einfuegen("Diktat"));
    EXPECT_EQ(d.tastendruecke, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(d.inhalt(), "Diktat");
}

TEST(Einfuegen, OhneBehaltenKommtDerFruehereTextZurueck) {
    test::TempHeim heim;
    konfig_aendern("zwischenablage_behalten", false);
    Probedesktop d;
    d.ablage = "vorher";
    d.element(true, std::nullopt);
    EXPECT_TRUE(einfuegen("Diktat"));
    EXPECT_EQ(d.inhalt(), "Diktat") << "the earlier text comes back only after the delay";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(d.inhalt(), "vorher");
}

TEST(Einfuegen, OhneFruehereTextformBleibtDasDiktat) {
    test::TempHeim heim;
    konfig_aendern("zwischenablage_behalten", false);
    Probedesktop d;
    d.element(true, std::nullopt);
    EXPECT_TRUE(einfuegen("Diktat"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(d.inhalt(), "Diktat");
}

// The service ending right after a paste waits for the earlier text to come back, instead of
// taking it with the process.
TEST(Einfuegen, DasEndeWartetAufDenFrueherenText) {
    test::TempHeim heim;
    konfig_aendern("zwischenablage_behalten", false);
    Probedesktop d;
    d.ablage = "vorher";
    d.element(true, std::nullopt);
    _einfuegewege().zurueck_nach = std::chrono::milliseconds(300);
    EXPECT_TRUE(einfuegen("Diktat"));
    zuruecklegen_abwarten(std::chrono::milliseconds(1500));
    EXPECT_EQ(d.inhalt(), "vorher");
}

TEST(Einfuegen, EineKopieDesNutzersInDerWartezeitWirdNichtUeberschrieben) {
    test::TempHeim heim;
    konfig_aendern("zwischenablage_behalten", false);
    Probedesktop d;
    d.ablage = "vorher";
    d.element(true, std::nullopt);
    EXPECT_TRUE(einfuegen("Diktat"));
    d.ablage = "frisch kopiert";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(d.inhalt(), "frisch kopiert");
}

TEST(Einfuegen, FehlerDesTastendrucksErreichtDenAufrufer) {
    test::TempHeim heim;
    Probedesktop d;
    d.element(true, std::nullopt);
    _einfuegewege().tastendruck = [](bool) {
        return [] { throw std::runtime_error("kein X-Bildschirm erreichbar"); };
    };
    EXPECT_THROW(einfuegen("Diktat"), std::runtime_error);
}

// The keystroke gets ready before the clipboard changes (its program may start meanwhile) and goes
// only once the text is there; when the clipboard fails, the ready keystroke is dropped unsent.
TEST(Einfuegen, TastendruckBereitVorDerAblageGesendetDanach) {
    test::TempHeim heim;
    for (const bool ablage_scheitert : {false, true}) {
        Probedesktop d;
        d.element(true, std::nullopt);
        std::mutex m;
        std::vector<std::string> schritte;
        auto notieren = [&](const std::string& s) {
            std::lock_guard l(m);
            schritte.push_back(s);
        };
        Einfuegewege& w = _einfuegewege();
        w.leeren = [&] { notieren("leeren"); };
        w.setzen = [&](const std::string&) {
            notieren("setzen");
            if (ablage_scheitert) throw std::runtime_error("Zwischenablage weg");
        };
        w.tastendruck = [&](bool) {
            notieren("bereit");
            // Notes when the ready keystroke is dropped, sent or not.
            auto fallen = std::shared_ptr<void>(nullptr, [&](void*) { notieren("verworfen"); });
            return [&, fallen] { notieren("gesendet"); };
        };
        if (ablage_scheitert) {
            EXPECT_THROW(einfuegen("Diktat"), std::runtime_error);
            EXPECT_EQ(schritte, (std::vector<std::string>{"bereit", "leeren", "setzen", "verworfen"}));
        } else {
            EXPECT_TRUE(einfuegen("Diktat"));
            EXPECT_EQ(schritte, (std::vector<std::string>{"bereit", "leeren", "setzen", "gesendet", "verworfen"}));
        }
    }
}

}  // namespace
}  // namespace orvane
