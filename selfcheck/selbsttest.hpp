#pragma once
// The self-check: a fixed sequence of checks of the program's own logic, run through the same
// replaceable points the program itself uses (settings path, pending folder, ledger path, recorder
// factory, connection factory and slot, overlay parts), without microphone, network or costs.
#include "dictation/sprechwerk.hpp"
#include "service/leitung.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvane {

// A check that did not hold; what() is its failure text.
struct Pruefungsfehler : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The parts the checks drive beside the global seams. selbsttest_wege() answers the program's own;
// a test build hands in broken ones to see each of them caught.
struct Selbsttestwege {
    // The recorder factory of a start that fails: it must answer nothing.
    Sprechwerk::RecorderFabrik fehlstart;
    // The transport's POST (address, path, body, headers, attempts).
    std::function<Wert(const std::string&, const std::string&, const std::string&, const Kopf&, int)> senden;
    // Putting a recording aside in the pending folder.
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> beiseite;
};
Selbsttestwege selbsttest_wege();

// Runs every check in order and prints "Selbsttest ok" at the end. Answers nothing when all held,
// else the failure text of the first check that did not (later checks do not run). The settings,
// ledger and pending paths are the real ones again afterwards.
std::optional<std::string> selbsttest_laufen(const Selbsttestwege& wege = selbsttest_wege());

// Command --selftest: the failure text on standard error and status 1 when a check fails.
void selbsttest();
// The same with the given parts.
void selbsttest_mit(const Selbsttestwege& wege);

}  // namespace orvane
