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

// Keeps the levels the recorder measured beside the recording ("<name>.pegel", 0600), so that the
// trimming need not decode it; best effort (without the file the levels are read from the audio).
void pegel_ablegen(const std::filesystem::path& aufnahme, const Pegelverlauf& pegel);
// The levels kept beside the recording; nothing when there are none or they do not fit it.
std::optional<Pegelverlauf> abgelegte_pegel(const std::filesystem::path& aufnahme);

// What goes to the service for the recording at `aufnahme` (setting stille_kuerzen): the trimmed
// copy beside it ("<name>.kurz", removed with the answer), the recording itself when nothing is worth
// cutting or its levels cannot be read (with a line saying so), or nothing when it is silent.
Zuschnitt zuschneiden(const std::filesystem::path& aufnahme);

// The command --nachreichen with the trimming.
void nachreichen_gekuerzt();

}  // namespace orvane
