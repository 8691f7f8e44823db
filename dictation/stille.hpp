#pragma once
// Silence at both ends of a recording is not sent: speech is found from the recording's own levels
// against its own background, and only the speech with a margin goes to the service. A recording
// without speech is not sent at all.
#include "pending/unerledigt.hpp"
#include "plattform/recorder.hpp"

#include <filesystem>
#include <optional>

namespace orvane {

// Audio kept before the first and after the last speech.
inline constexpr double STILLE_RAND = 0.3;

// Which part of a recording to send.
struct Schnitt {
    enum class Art {
        ganz,    // all of it: nothing worth cutting
        kuerzen, // from `von` to `bis` seconds
        still    // no speech: nothing
    };
    Art art = Art::ganz;
    double von = 0.0;
    double bis = 0.0;
};

// The part to send, from the levels of a recording. Pure: the rules of the trimming.
Schnitt schnitt_finden(const Pegelverlauf& pegel);

// Keeps the levels the recorder measured for the recording at `aufnahme` in memory until its
// trimming takes them, so that it need not decode the file; without them the file is decoded.
void pegel_merken(const std::filesystem::path& aufnahme, Pegelverlauf pegel);
// Takes the levels kept for `aufnahme` (once); nothing when none are kept.
std::optional<Pegelverlauf> gemerkte_pegel(const std::filesystem::path& aufnahme);

// The folder of the trimmed copies while they are sent: "gekuerzt-<mark>" beside the folder of
// recordings in progress (0700). What a killed process left there is removed at the next start.
std::filesystem::path GEKUERZT();
void gekuerzte_aufraeumen();

// What goes to the service for the recording at `aufnahme` (setting stille_kuerzen): the trimmed
// copy in GEKUERZT() (removed with the answer), the recording itself when nothing is worth
// cutting or its levels cannot be read (with a line saying so), or nothing when it is silent.
Zuschnitt zuschneiden(const std::filesystem::path& aufnahme);
// The same with the setting already read: a dictation reads its settings once.
Zuschnitt zuschneiden_wenn(const std::filesystem::path& aufnahme, bool kuerzen);

// The command --nachreichen with the trimming.
void nachreichen_gekuerzt();

}  // namespace orvane
