// The floors of the source tree, bottom up: basis/ (output, paths, files, JSON text, settings, C
// handles), plattform/, the subsystems, and frame/ on top. No file includes a floor above its own,
// and the subsystems keep their own order.
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace orvane {
namespace {
namespace fs = std::filesystem;

using Ordner = std::set<std::string>;

const Ordner SUBSYSTEME = {"ledger",      "service", "pending", "feedback", "calibration",
                           "delivery",    "system",  "fenster", "dictation", "selfcheck"};

Ordner mit(Ordner a, const Ordner& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// Folder → folders it must not include.
const std::map<std::string, Ordner>& VERBOTE() {
    static const std::map<std::string, Ordner> tabelle = {
        {"basis", mit(SUBSYSTEME, {"plattform", "frame"})},
        {"plattform", mit(SUBSYSTEME, {"frame"})},
        // Each backend stands on its own; what both use lies in linux/.
        {"plattform/x11", {"plattform/wayland"}},
        {"plattform/wayland", {"plattform/x11"}},
        {"plattform/linux", {"plattform/x11", "plattform/wayland"}},
        {"ledger", {"service", "pending", "feedback", "calibration", "delivery", "system", "fenster", "dictation",
                    "selfcheck", "frame"}},
        {"service", {"pending", "feedback", "calibration", "delivery", "system", "fenster", "dictation", "selfcheck", "frame"}},
        {"pending", {"feedback", "calibration", "delivery", "system", "fenster", "dictation", "selfcheck", "frame"}},
        {"feedback", {"ledger", "service", "pending", "calibration", "delivery", "system", "fenster", "dictation",
                      "selfcheck", "frame"}},
        // The level math is pure: the commands that record and the re-measure's saving are the caller's.
        {"calibration", {"ledger", "service", "pending", "delivery", "system", "fenster", "dictation", "selfcheck",
                         "frame", "plattform"}},
        {"delivery", {"ledger", "service", "pending", "feedback", "calibration", "system", "fenster", "dictation",
                      "selfcheck", "frame"}},
        {"system", {"ledger", "service", "pending", "feedback", "calibration", "delivery", "fenster", "dictation",
                    "selfcheck", "frame"}},
        // The control surface is handed what it needs of the dictation service as callbacks.
        {"fenster", {"pending", "feedback", "calibration", "delivery", "dictation", "selfcheck", "frame"}},
        {"dictation", {"selfcheck", "frame"}},
        {"selfcheck", {"frame"}},
    };
    return tabelle;
}

// "plattform/x11/tastatur.cpp" → {"plattform", "plattform/x11"}; "dictation/x.hpp" → {"dictation"}.
std::vector<std::string> ordner_von(const std::string& pfad) {
    const auto erster = pfad.find('/');
    if (erster == std::string::npos) return {};
    std::vector<std::string> ordner{pfad.substr(0, erster)};
    const auto zweiter = pfad.find('/', erster + 1);
    if (zweiter != std::string::npos) ordner.push_back(pfad.substr(0, zweiter));
    return ordner;
}

// Every include of the program's sources below `wurzel` that a rule forbids, as "file:line: text".
std::vector<std::string> verstoesse(const fs::path& wurzel) {
    static const std::regex einbindung(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<std::string> gefunden;
    for (const auto& [ordner, verboten] : VERBOTE()) {
        if (ordner.find('/') != std::string::npos) continue;  // subfolders are walked with their floor
        std::error_code ec;
        if (!fs::is_directory(wurzel / ordner, ec)) continue;
        for (const auto& eintrag : fs::recursive_directory_iterator(wurzel / ordner)) {
            const auto endung = eintrag.path().extension();
            if (!eintrag.is_regular_file() || (endung != ".cpp" && endung != ".hpp")) continue;
            const std::string datei = fs::relative(eintrag.path(), wurzel).generic_string();
            std::ifstream ein(eintrag.path());
            std::string zeile;
            for (int nummer = 1; std::getline(ein, zeile); ++nummer) {
                std::smatch treffer;
                if (!std::regex_search(zeile, treffer, einbindung)) continue;
                const auto ziel = ordner_von(treffer[1].str());
                for (const auto& quelle : ordner_von(datei)) {
                    auto regel = VERBOTE().find(quelle);
                    if (regel == VERBOTE().end()) continue;
                    for (const auto& z : ziel)
                        if (regel->second.count(z))
                            gefunden.push_back(datei + ":" + std::to_string(nummer) + ": " + zeile);
                }
            }
        }
    }
    return gefunden;
}

std::string auflisten(const std::vector<std::string>& zeilen) {
    std::string text;
    for (const auto& z : zeilen) text += z + "\n";
    return text;
}

TEST(Stockwerke, KeineDateiReichtNachOben) {
    const auto gefunden = verstoesse(ORVANE_QUELLEN);
    EXPECT_TRUE(gefunden.empty()) << auflisten(gefunden);
}

// The check finds a forbidden include by file and line, in a subfolder as in a floor's own folder.
TEST(Stockwerke, VerstossWirdMitDateiUndZeileGemeldet) {
    test::TempHeim heim;
    const fs::path wurzel = heim.pfad() / "quellen";
    for (const char* ordner : {"plattform/wayland", "basis", "fenster"}) fs::create_directories(wurzel / ordner);
    test::datei_schreiben(wurzel / "plattform" / "wayland" / "a.cpp",
                          "#include \"plattform/linux/b.hpp\"\n\n#include \"dictation/c.hpp\"\n#include \"plattform/x11/d.hpp\"\n");
    test::datei_schreiben(wurzel / "basis" / "e.hpp", "#pragma once\n#include \"basis/f.hpp\"\n#include \"frame/g.hpp\"\n");
    test::datei_schreiben(wurzel / "fenster" / "h.cpp", "#include <vector>\n#  include \"dictation/lauschen.hpp\"\n");
    const std::vector<std::string> erwartet = {
        "basis/e.hpp:3: #include \"frame/g.hpp\"",
        "fenster/h.cpp:2: #  include \"dictation/lauschen.hpp\"",
        "plattform/wayland/a.cpp:3: #include \"dictation/c.hpp\"",
        "plattform/wayland/a.cpp:4: #include \"plattform/x11/d.hpp\"",
    };
    auto gefunden = verstoesse(wurzel);
    std::sort(gefunden.begin(), gefunden.end());
    EXPECT_EQ(gefunden, erwartet);
}

}  // namespace
}  // namespace orvane
