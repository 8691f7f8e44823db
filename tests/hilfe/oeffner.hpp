#pragma once
// What a stand-in opening tool (xdg-open placed first in PATH, logging its arguments one per line)
// was handed for the control page: the logged arguments, and the address that the forwarding
// file it names leads to, with that file's permission bits.
#include "tests/hilfe/umgebung.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane::test {

struct GeoeffneteSeite {
    std::string argumente;  // as logged, one per line
    std::string ziel;       // the address the file forwards to; empty when there is none
    unsigned rechte = 0;
};

inline GeoeffneteSeite geoeffnete_seite(const std::filesystem::path& protokoll) {
    auto lesen = [](const std::filesystem::path& p) {
        std::ifstream ein(p, std::ios::binary);
        std::stringstream s;
        s << ein.rdbuf();
        return s.str();
    };
    GeoeffneteSeite g;
    g.argumente = lesen(protokoll);
    std::string argument = g.argumente;
    if (!argument.empty() && argument.back() == '\n') argument.pop_back();
    if (argument.rfind("file://", 0) != 0 || argument.find('\n') != std::string::npos) return g;
    const std::string datei = argument.substr(7);
    struct stat st{};
    if (::stat(datei.c_str(), &st) == 0) g.rechte = st.st_mode & 0777;
    const std::string inhalt = lesen(datei);
    const auto anfang = inhalt.find("url=");
    if (anfang == std::string::npos) return g;
    std::string ziel = inhalt.substr(anfang + 4, inhalt.find('"', anfang) - anfang - 4);
    for (std::size_t i; (i = ziel.find("&amp;")) != std::string::npos;) ziel.replace(i, 5, "&");
    g.ziel = ziel;
    return g;
}

// A temporary home whose PATH starts with such a stand-in, logging to `geoeffnet`.
struct HeimMitOeffner : ::testing::Test {
    TempHeim heim;
    std::filesystem::path geoeffnet = heim.pfad() / "geoeffnet.txt";
    void SetUp() override {
        std::filesystem::create_directories(heim.pfad() / "bin");
        skript_schreiben(heim.pfad() / "bin" / "xdg-open", "printf '%s\\n' \"$@\" >> '" + geoeffnet.string() + "'");
        pfad_voran(heim.pfad() / "bin");
    }
};

}  // namespace orvane::test
