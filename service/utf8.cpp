#include "service/utf8.hpp"

namespace orvane {

namespace {

constexpr std::string_view ERSATZ = "\xEF\xBF\xBD";

bool folgebyte(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid sequence at `i`, or 0 with `kaputt` set to the length of the maximal
// invalid subpart (at least 1), as the Unicode standard recommends for replacement.
std::size_t gueltig(std::string_view s, std::size_t i, std::size_t& kaputt) {
    const auto c = static_cast<unsigned char>(s[i]);
    kaputt = 1;
    if (c < 0x80) return 1;
    std::size_t laenge;
    unsigned char unten = 0x80, oben = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) laenge = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        laenge = 3;
        if (c == 0xE0) unten = 0xA0;
        if (c == 0xED) oben = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        laenge = 4;
        if (c == 0xF0) unten = 0x90;
        if (c == 0xF4) oben = 0x8F;
    } else
        return 0;
    for (std::size_t k = 1; k < laenge; ++k) {
        if (i + k >= s.size()) return 0;
        const auto f = static_cast<unsigned char>(s[i + k]);
        const bool passt = k == 1 ? (f >= unten && f <= oben) : folgebyte(f);
        if (!passt) return 0;
        kaputt = k + 1;
    }
    return laenge;
}

}  // namespace

std::string utf8_ersetzt(std::string_view bytes, std::size_t hoechstens) {
    std::string aus;
    std::size_t zeichen = 0;
    for (std::size_t i = 0; i < bytes.size() && zeichen < hoechstens; ++zeichen) {
        std::size_t kaputt = 1;
        if (const std::size_t n = gueltig(bytes, i, kaputt)) {
            aus.append(bytes.substr(i, n));
            i += n;
        } else {
            aus.append(ERSATZ);
            i += kaputt;
        }
    }
    return aus;
}

}  // namespace orvane
