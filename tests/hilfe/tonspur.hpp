#pragma once
// Looking into recorded files: their stream properties (ffprobe) and their samples (ffmpeg).
#include "tests/hilfe/umgebung.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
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

}  // namespace orvane::test
