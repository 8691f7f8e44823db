#pragma once
// Looking into recorded files: their stream properties (ffprobe) and their samples (ffmpeg).
#include "tests/hilfe/umgebung.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::test {

// "codec_name", "sample_rate", "channels", "format_name", "duration" of the first audio stream.
inline std::map<std::string, std::string> tonspur_daten(const std::filesystem::path& datei) {
    Lauf l = ausfuehren({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                         "stream=codec_name,sample_rate,channels:format=format_name,duration", "-of",
                         "default=noprint_wrappers=1", datei.string()});
    std::map<std::string, std::string> daten;
    std::istringstream ein(l.aus);
    for (std::string z; std::getline(ein, z);) {
        auto gleich = z.find('=');
        if (gleich != std::string::npos) daten[z.substr(0, gleich)] = z.substr(gleich + 1);
    }
    return daten;
}

// The decoded samples, mono float.
inline std::vector<float> tonspur_proben(const std::filesystem::path& datei) {
    Lauf l = ausfuehren({"ffmpeg", "-v", "error", "-i", datei.string(), "-f", "f32le", "-ac", "1", "-"});
    std::vector<float> proben(l.aus.size() / sizeof(float));
    std::memcpy(proben.data(), l.aus.data(), proben.size() * sizeof(float));
    return proben;
}

inline float spitze(const std::vector<float>& proben) {
    float s = 0.0f;
    for (float p : proben) s = std::max(s, std::fabs(p));
    return s;
}

// Where the sound begins and ends in a file, by FFmpeg's silencedetect: from the end of a silence at
// its start to the beginning of a silence at its end (stretches of 0.15 s under `schwelle` are
// silence). Measured apart from the program's own level code.
struct Tonspanne {
    double von = 0.0, bis = 0.0;
};
inline Tonspanne tonspanne(const std::filesystem::path& datei, const std::string& schwelle = "-32dB") {
    const Lauf l = ausfuehren({"ffmpeg", "-nostdin", "-hide_banner", "-i", datei.string(), "-af",
                               "silencedetect=n=" + schwelle + ":d=0.15", "-f", "null", "-"});
    const double ende = std::atof(tonspur_daten(datei)["duration"].c_str());
    Tonspanne s{0.0, ende};
    const std::regex anfang_re(R"(silence_start: (-?[0-9.]+))"), ende_re(R"(silence_end: ([0-9.]+))");
    std::vector<double> anfaenge, enden;
    for (std::sregex_iterator it(l.fehler.begin(), l.fehler.end(), anfang_re), e; it != e; ++it)
        anfaenge.push_back(std::stod((*it)[1]));
    for (std::sregex_iterator it(l.fehler.begin(), l.fehler.end(), ende_re), e; it != e; ++it)
        enden.push_back(std::stod((*it)[1]));
    if (!anfaenge.empty() && anfaenge.front() <= 0.01 && !enden.empty()) s.von = enden.front();
    // A silence still running at the end has no end line.
    if (anfaenge.size() > enden.size()) s.bis = anfaenge.back();
    else if (!anfaenge.empty() && !enden.empty() && enden.back() >= ende - 0.03) s.bis = anfaenge.back();
    return s;
}

}  // namespace orvane::test
