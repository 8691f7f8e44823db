#include "ledger/probediktat.hpp"

namespace orvane {

void Probediktat::beginnen(Uhr::time_point jetzt) {
    std::lock_guard lock(m_);
    bis_ = jetzt + HALTEN;
    text_.reset();
    fehler_.clear();
}

void Probediktat::beenden() {
    std::lock_guard lock(m_);
    bis_.reset();
}

Probediktat::Stand Probediktat::stand(Uhr::time_point jetzt) {
    std::lock_guard lock(m_);
    const bool haelt = wartet(jetzt);
    if (haelt) bis_ = jetzt + HALTEN;
    return {haelt, text_, fehler_};
}

bool Probediktat::abgeben(const std::string& text, Uhr::time_point jetzt) {
    std::lock_guard lock(m_);
    if (!wartet(jetzt)) return false;
    bis_.reset();
    text_ = text;
    fehler_.clear();
    return true;
}

bool Probediktat::scheitern(const std::string& zeile, Uhr::time_point jetzt) {
    std::lock_guard lock(m_);
    if (!wartet(jetzt)) return false;
    fehler_ = zeile;
    return true;
}

Probediktat& probediktat() {
    static Probediktat p;
    return p;
}

}  // namespace orvane
