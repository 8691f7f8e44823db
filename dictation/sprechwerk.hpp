#pragma once
// The dictation control: owns the one recording that can be in progress, shows its steps in the
// overlay and with a sound, and hands a finished recording to a worker thread.
#include "dictation/steuerung.hpp"
#include "feedback/modus.hpp"
#include "plattform/recorder.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class Overlay;
class Pillenfenster;

inline constexpr double MIN_SEKUNDEN = 0.4;
// MPEG-4 AAC as a four-character code: 'a', 'a', 'c', ' ' read big-endian.
inline constexpr std::uint32_t AAC = 1633772320;
// The recorder settings of every recording, the level commands' included.
inline constexpr AufnahmeEinstellungen AUFNAHME_EINSTELLUNGEN{AAC, 16000.0, 1, 96};

// Name prefixes in the folder of recordings in progress: dictations, and the level commands'
// recordings, which nobody needs after their run.
inline constexpr std::string_view AUFNAHME_VORSILBE = "sprechwerk-";
inline constexpr std::string_view PEGEL_VORSILBE = "pegel-";
// "<vorsilbe>%d.m4a" in the folder of recordings in progress (AUFNAHMEN), numbered by the wall
// clock in milliseconds.
std::filesystem::path aufnahme_pfad(std::string_view vorsilbe = AUFNAHME_VORSILBE);
// Makes the folder of recordings in progress and the one above it (the state folder), both 0700,
// before a recorder writes there; a failure shows in the recorder's own message.
void aufnahmeordner_anlegen();

// Made with std::make_shared, a control is co-owned by every worker it starts, so that it outlives
// them all; the last owner lets it go on the main thread.
class Sprechwerk : public Diktatsteuerung, public std::enable_shared_from_this<Sprechwerk> {
public:
    using RecorderFabrik = std::function<std::unique_ptr<Recorder>(const std::filesystem::path&)>;
    // Path, run number, level samples and release time (monotonic clock) of a finished recording.
    using Verarbeitung = std::function<void(std::filesystem::path, long, std::vector<double>,
                                            std::chrono::steady_clock::time_point)>;

    // Builds the overlay with its pill window. Main thread only.
    Sprechwerk();
    // The same with a given pill window (no display, tests).
    explicit Sprechwerk(std::unique_ptr<Pillenfenster> fenster);
    ~Sprechwerk() override;

    // Current input level in dB; -160.0 when no recorder exists.
    double pegel();
    void start() override;
    bool pause_um() override;
    bool abbrechen() override;
    void verwerfen() override;
    void stop() override;
    // Ends a running recording without sending it, for the end of the service: answers its
    // finished file, or nothing when none runs or too little was recorded (then it is deleted).
    std::optional<std::filesystem::path> aufheben();
    // A worker's report of the overlay mode for its run; dropped when a newer run has started.
    void _melden(Modus modus, long lauf_des_werks);
    // The recorder of run `lauf_der_aufnahme` could not write its file any more: the recording
    // ends here, as if the key had been released. Main thread.
    void _schreibabbruch(long lauf_der_aufnahme);

    // Waits, turning the main loop, until no worker of this control runs any more, at most
    // `hoechstens`; answers whether none runs. Main thread.
    bool arbeiten_abwarten(std::chrono::milliseconds hoechstens);

    bool laeuft() const override { return recorder != nullptr; }
    bool ist_pausiert() const override { return pausiert; }

    // The one place where a platform recorder is created: answers a recording recorder or
    // nothing (after printing why). Replaceable per instance.
    RecorderFabrik _recorder_anlegen;
    // Runs on a detached worker thread for every recording long enough to process.
    Verarbeitung _verarbeiten;

    std::unique_ptr<Recorder> recorder;  // main thread
    std::optional<std::filesystem::path> pfad;  // main thread
    std::atomic<long> lauf{0};
    std::string vorsilbe{AUFNAHME_VORSILBE};  // of the recordings that start makes
    std::shared_ptr<Overlay> overlay;
    bool pausiert = false;  // main thread

private:
    struct Arbeiten;
    std::shared_ptr<Arbeiten> arbeiten_;
};

// A recording whose file stopped growing before its end (a write failed): the sentence saying so,
// kept from the stop until its processing takes it (once), which then never reports a plain
// success.
void unvollstaendig_merken(const std::filesystem::path& aufnahme, std::string satz);
std::optional<std::string> unvollstaendig_nehmen(const std::filesystem::path& aufnahme);

// The line naming why `recorder` did not start.
std::string startfehler_zeile(const Recorder& recorder);

// The input the setting `mikrofon` names; empty for the sound server's default one.
std::string gewaehltes_mikrofon();
// The line saying that the chosen input `quelle` was not there, when `recorder` records from the
// default one instead.
void ersatz_melden(const Recorder& recorder, const std::string& quelle);

// The platform recorder for `pfad` with the recorder settings, from the chosen input (or the
// default one, with a line, when that is not there), already recording; or nothing after
// printing why.
std::unique_ptr<Recorder> recorder_starten(const std::filesystem::path& pfad);

// At the start of the dictation service (under the instance lock): what an earlier run left in
// the folder of recordings in progress is kept. Each dictation recording is brought into its final
// form and, when it holds any audio (counted from its frames, not taken from a header: a recording
// cut off by a kill holds less than was recorded), moved with its side files into the pending
// folder; ones without audio and the level commands' recordings are deleted; one that cannot be
// written or moved (a full disk) stays for the next start.
void reste_aufraeumen();

}  // namespace orvane
