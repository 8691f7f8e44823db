#include "calibration/kalibrierung.hpp"

#include "feedback/overlay.hpp"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

constexpr double LAGE = 0.9;
constexpr std::size_t MIN_PROBEN = 20;
constexpr double STILLE_NACHMESSEN = RUHE_DB - 20.0;
constexpr double ANTEIL_SCHRITT = 0.4;
constexpr double KLEINSTER_SCHRITT = 0.5;

double zehntel(double x) { return std::round(x * 10.0) / 10.0; }

}  // namespace

std::string glyphe(double anteil) {
    const int i = std::clamp(static_cast<int>(std::floor(anteil * 8.99)), 0, 8);
    return GLYPHEN[i];
}

std::pair<double, double> _empfindlichkeit_aus(std::vector<double> werte) {
    std::sort(werte.begin(), werte.end());
    const auto stelle = static_cast<std::size_t>(std::floor(LAGE * static_cast<double>(werte.size())));
    const double stufe = werte[std::min(stelle, werte.size() - 1)];
    return {stufe, zehntel(VOLL_DB - stufe)};
}

std::optional<double> nachmessen(const std::vector<double>& werte, double alt) {
    if (werte.size() < MIN_PROBEN) return std::nullopt;
    const auto [stufe, ziel] = _empfindlichkeit_aus(werte);
    if (stufe <= STILLE_NACHMESSEN) return std::nullopt;
    const double neu = zehntel(alt + (ziel - alt) * ANTEIL_SCHRITT);
    if (std::fabs(neu - alt) < KLEINSTER_SCHRITT) return std::nullopt;
    return neu;
}

std::string probe_streifen(const std::vector<double>& werte, double empfindlichkeit) {
    std::string streifen;
    for (std::size_t i = 0; i < werte.size(); i += 3) streifen += glyphe(pegel_anteil(werte[i], empfindlichkeit));
    return streifen;
}

}  // namespace orvane
