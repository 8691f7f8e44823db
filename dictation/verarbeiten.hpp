#pragma once
// Carrying one finished recording to its end: re-measure, send, insert, report, account, and
// delete the file or keep it in the pending folder.
#include "dictation/sprechwerk.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

namespace orvane {

// Runs on a worker thread of its own; lets no failure escape.
void _verarbeiten(Sprechwerk& werk, const std::filesystem::path& pfad, long lauf, std::vector<double> rohwerte,
                  std::optional<std::chrono::steady_clock::time_point> losgelassen);

// Installs the processing above as the dictation control's worker.
void verarbeitung_anschliessen(Sprechwerk& werk);

// The re-measure after a recording: the stored sensitivity moved towards what `rohwerte` suggest,
// and saved. Answers the new value when one was stored.
std::optional<double> anzeige_nachmessen(const std::vector<double>& rohwerte);

// At the end of the service, main thread: workers that have begun to deliver (paste, keep or
// delete) may finish for up to 1 s, the main loop running for them; workers still waiting for the
// service deliver nothing any more. Every recording whose worker has not finished goes into the
// pending folder, where --nachreichen finds it.
void verarbeitung_beenden();

}  // namespace orvane
