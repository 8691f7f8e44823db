// The key state and the program's own synthetic keys: pure logic that the X11 listener feeds.
#include "plattform/tastatur.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace orvane {

// ---- keys held ----------------------------------------------------------------------------------

std::uint64_t Tastenstand::berechnen() const {
    std::uint64_t f = 0;
    for (const auto& [taste, flagge] : unten_) f |= flagge;
    return f;
}

void Tastenstand::vorbelegen(unsigned taste, const Tastenbild& bild) {
    unten_.emplace_back(taste, bild.flagge);
    flaggen_ = berechnen();
}

bool Tastenstand::druecken(unsigned taste, const Tastenbild& bild, Ereignisart& art, Tastenereignis& ereignis) {
    const bool schon_unten =
        std::any_of(unten_.begin(), unten_.end(), [&](const auto& u) { return u.first == taste; });
    if (!schon_unten) unten_.emplace_back(taste, bild.flagge);
    if (bild.flagge == 0) {
        // Every key-down counts, repeated ones included.
        art = Ereignisart::taste_unten;
        ereignis = {bild.code, flaggen_};
        return true;
    }
    return flaggen_melden(art, ereignis);
}

bool Tastenstand::flaggen_melden(Ereignisart& art, Tastenereignis& ereignis) {
    const std::uint64_t neu = berechnen();
    if (neu == flaggen_) return false;
    flaggen_ = neu;
    art = Ereignisart::flaggen;
    ereignis = {-1, flaggen_};
    return true;
}

bool Tastenstand::loslassen(unsigned taste, const Tastenbild&, Ereignisart& art, Tastenereignis& ereignis) {
    auto it = std::find_if(unten_.begin(), unten_.end(), [&](const auto& u) { return u.first == taste; });
    if (it == unten_.end()) return false;  // a repeated release
    const std::uint64_t flagge = it->second;
    unten_.erase(it);
    if (flagge == 0) return false;
    return flaggen_melden(art, ereignis);
}

// ---- own synthetic keys -------------------------------------------------------------------------

namespace {

using Uhr = std::chrono::steady_clock;
// How long after the last own event synthetic input still counts as the program's own.
constexpr auto NACHLAUF = std::chrono::milliseconds(500);

std::atomic<int> offene_fenster{0};
std::atomic<Uhr::rep> letztes_ende{0};

}  // namespace

EigeneTasten::EigeneTasten() { ++offene_fenster; }

EigeneTasten::~EigeneTasten() {
    letztes_ende = Uhr::now().time_since_epoch().count();
    --offene_fenster;
}

bool EigeneTasten::jetzt() {
    if (offene_fenster > 0) return true;
    const Uhr::rep ende = letztes_ende;
    return ende != 0 && Uhr::now() < Uhr::time_point(Uhr::duration(ende)) + NACHLAUF;
}

}  // namespace orvane
