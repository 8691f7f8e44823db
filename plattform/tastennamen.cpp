#include "plattform/tastennamen.hpp"

#include <array>

namespace orvane {
namespace {

// X keysyms and evdev codes of the plain trigger keys; x11/tastatur.cpp and linux/evdev_lesen.cpp
// check them against the X and kernel headers.
constexpr std::array<Tastenname, 44> TABELLE = {{
    {"ctrl_r", "Control rechts", FLAGGE_CONTROL_R, 0, 0},
    {"ctrl_l", "Control links", FLAGGE_CONTROL_L, 0, 0},
    {"ctrl", "Control", FLAGGE_CONTROL, 0, 0},
    {"alt_l", "Alt links", FLAGGE_ALT_L, 0, 0},
    {"alt", "Alt", FLAGGE_ALT, 0, 0},
    {"shift_r", "Umschalt rechts", FLAGGE_UMSCHALT_R, 0, 0},
    {"shift_l", "Umschalt links", FLAGGE_UMSCHALT_L, 0, 0},
    {"shift", "Umschalt", FLAGGE_UMSCHALT, 0, 0},
    {"super_r", "Super rechts", FLAGGE_SUPER_R, 0, 0},
    {"fn", "Fn", FLAGGE_FN, 0, 0},
    {"F1", "F1", 0, 0xffbe, 59},
    {"F2", "F2", 0, 0xffbf, 60},
    {"F3", "F3", 0, 0xffc0, 61},
    {"F4", "F4", 0, 0xffc1, 62},
    {"F5", "F5", 0, 0xffc2, 63},
    {"F6", "F6", 0, 0xffc3, 64},
    {"F7", "F7", 0, 0xffc4, 65},
    {"F8", "F8", 0, 0xffc5, 66},
    {"F9", "F9", 0, 0xffc6, 67},
    {"F10", "F10", 0, 0xffc7, 68},
    {"F11", "F11", 0, 0xffc8, 87},
    {"F12", "F12", 0, 0xffc9, 88},
    {"F13", "F13", 0, 0xffca, 183},
    {"F14", "F14", 0, 0xffcb, 184},
    {"F15", "F15", 0, 0xffcc, 185},
    {"F16", "F16", 0, 0xffcd, 186},
    {"F17", "F17", 0, 0xffce, 187},
    {"F18", "F18", 0, 0xffcf, 188},
    {"F19", "F19", 0, 0xffd0, 189},
    {"F20", "F20", 0, 0xffd1, 190},
    {"F21", "F21", 0, 0xffd2, 191},
    {"F22", "F22", 0, 0xffd3, 192},
    {"F23", "F23", 0, 0xffd4, 193},
    {"F24", "F24", 0, 0xffd5, 194},
    {"Pause", "Pause", 0, 0xff13, 119},
    {"Scroll_Lock", "Rollen", 0, 0xff14, 70},
    {"Print", "Druck", 0, 0xff61, 99},
    {"Insert", "Einfg", 0, 0xff63, 110},
    {"Delete", "Entf", 0, 0xffff, 111},
    {"Home", "Pos1", 0, 0xff50, 102},
    {"End", "Ende", 0, 0xff57, 107},
    {"Prior", "Bild auf", 0, 0xff55, 104},
    {"Next", "Bild ab", 0, 0xff56, 109},
    {"Menu", "Menütaste", 0, 0xff67, 127},
}};

// The flags of the modifier keys that carry a side of their own, for the catch.
constexpr std::uint64_t SEITEN = FLAGGE_CONTROL_L | FLAGGE_CONTROL_R | FLAGGE_ALT_L | FLAGGE_ALT_R |
                                 FLAGGE_UMSCHALT_L | FLAGGE_UMSCHALT_R | FLAGGE_SUPER_L | FLAGGE_SUPER_R;

}  // namespace

std::span<const Tastenname> tastennamen() { return TABELLE; }

std::optional<Tastenname> tastenname(std::string_view code) {
    for (const auto& t : TABELLE)
        if (code == t.code) return t;
    return std::nullopt;
}

std::string taste_unbekannt_zeile(std::string_view code) {
    return "Die Einstellung „taste\" nennt „" + std::string(code) +
           "\", und das ist keine Taste, die auslösen kann: es gilt " + tastenname(STANDARD_TASTE)->name + ".";
}

std::optional<Tastenname> tastenname_von(const Tastenbild& bild) {
    if (bild.flagge != 0) {
        const std::uint64_t seite = bild.flagge & SEITEN;
        for (const auto& t : TABELLE)
            if (t.maske != 0 && (seite != 0 ? t.maske == seite : t.maske == bild.flagge)) return t;
        return std::nullopt;
    }
    for (const auto& t : TABELLE)
        if (t.maske == 0 && ist_taste(t, bild.taste)) return t;
    return std::nullopt;
}

bool ist_taste(const Tastenname& t, Taste taste) {
    if (t.maske != 0) return false;
    if (taste.quelle() == Taste::Quelle::x_keysym) return t.keysym != 0 && taste.wert() == t.keysym;
    if (taste.quelle() == Taste::Quelle::evdev) return t.evdev != 0 && taste.wert() == t.evdev;
    return false;
}

void Tastenfang::beginnen(Uhr::time_point jetzt) {
    std::lock_guard lock(m_);
    bis_ = jetzt + FRIST;
    gefangen_.reset();
}

void Tastenfang::beenden() {
    std::lock_guard lock(m_);
    bis_.reset();
}

bool Tastenfang::melden(const Tastenbild& bild, Uhr::time_point jetzt) {
    std::lock_guard lock(m_);
    if (!bis_ || jetzt > *bis_) return false;
    bis_.reset();
    gefangen_ = bild;
    return true;
}

Tastenfang::Stand Tastenfang::stand(Uhr::time_point jetzt) const {
    std::lock_guard lock(m_);
    return {bis_ && jetzt <= *bis_, gefangen_};
}

Tastenfang& tasten_fang() {
    static Tastenfang f;
    return f;
}

}  // namespace orvane
