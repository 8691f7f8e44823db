// The key state and the program's own synthetic keys: pure logic that the X11 listener feeds.
#include "plattform/eigentasten.hpp"
#include "plattform/tastatur.hpp"
#include "plattform/tastennamen.hpp"

#include <algorithm>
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
    const bool gefangen = !schon_unten && tasten_fang().melden(bild);
    if (bild.flagge == 0) {
        // Every key-down is delivered, repeated ones marked as such.
        art = Ereignisart::taste_unten;
        ereignis = {bild.taste, flaggen_, schon_unten, gefangen};
        return true;
    }
    const bool melden = flaggen_melden(art, ereignis);
    ereignis.gefangen = gefangen;
    return melden;
}

bool Tastenstand::flaggen_melden(Ereignisart& art, Tastenereignis& ereignis) {
    const std::uint64_t neu = berechnen();
    if (neu == flaggen_) return false;
    flaggen_ = neu;
    art = Ereignisart::flaggen;
    ereignis = {Taste(), flaggen_};
    return true;
}

std::vector<unsigned> Tastenstand::unten() const {
    std::vector<unsigned> tasten;
    for (const auto& [taste, flagge] : unten_) tasten.push_back(taste);
    return tasten;
}

bool Tastenstand::loslassen(unsigned taste, const Tastenbild& bild, Ereignisart& art, Tastenereignis& ereignis) {
    auto it = std::find_if(unten_.begin(), unten_.end(), [&](const auto& u) { return u.first == taste; });
    if (it == unten_.end()) return false;  // a repeated release
    const std::uint64_t flagge = it->second;
    unten_.erase(it);
    if (flagge == 0) {
        art = Ereignisart::taste_oben;
        ereignis = {bild.taste, flaggen_};
        return true;
    }
    return flaggen_melden(art, ereignis);
}

// ---- own synthetic keys -------------------------------------------------------------------------

void Eigentasten::verfallen(Uhr::time_point jetzt) {
    std::erase_if(liste_, [&](const Erwartet& e) { return e.bis < jetzt; });
}

void Eigentasten::ankuendigen(unsigned taste, bool unten, Uhr::time_point jetzt) {
    std::lock_guard lock(m_);
    verfallen(jetzt);
    liste_.push_back({taste, unten, jetzt + FRIST});
}

bool Eigentasten::abhaken(unsigned taste, bool unten, Uhr::time_point jetzt) {
    std::lock_guard lock(m_);
    verfallen(jetzt);
    const auto it =
        std::find_if(liste_.begin(), liste_.end(), [&](const Erwartet& e) { return e.taste == taste && e.unten == unten; });
    if (it == liste_.end()) return false;
    liste_.erase(liste_.begin(), it + 1);
    if (liste_.empty()) leer_.notify_all();
    return true;
}

bool Eigentasten::abwarten(std::chrono::milliseconds grenze) {
    std::unique_lock lock(m_);
    const auto ende = Uhr::now() + grenze;
    while (true) {
        verfallen(Uhr::now());
        if (liste_.empty()) return true;
        if (leer_.wait_until(lock, std::min(ende, liste_.front().bis)) == std::cv_status::timeout &&
            Uhr::now() >= ende)
            return false;
    }
}

void Eigentasten::vergessen() {
    std::lock_guard lock(m_);
    liste_.clear();
    leer_.notify_all();
}

void Nutzertasten::melden(std::vector<unsigned> unten) {
    std::lock_guard lock(m_);
    unten_ = std::move(unten);
}

void Nutzertasten::ende() {
    std::lock_guard lock(m_);
    unten_.reset();
}

std::optional<std::vector<unsigned>> Nutzertasten::unten() const {
    std::lock_guard lock(m_);
    return unten_;
}

Eigentasten& eigene_tasten() {
    static Eigentasten e;
    return e;
}

Nutzertasten& nutzer_tasten() {
    static Nutzertasten n;
    return n;
}

bool fn_belegt() { return true; }

}  // namespace orvane
