#pragma once
// Short sounds through the program's own connection to the sound server: each sound file is read
// and handed to the server once, later plays only name it. No process and no new connection per
// sound.
#include <filesystem>
#include <string>

namespace orvane {

// One implementation per sound server, chosen once at start-up. Any thread.
class Klangspieler {
public:
    virtual ~Klangspieler() = default;
    // Plays the sound file `datei` (RIFF WAVE, PCM or float) under the name `name`. Returns at once
    // and never waits for the sound server; a sound that cannot be played stays silent.
    virtual void spielen(const std::string& name, const std::filesystem::path& datei) = 0;
    // Opens the connection ahead, so that the first sound does not wait for it. Returns at once.
    virtual void verbinden() = 0;
};

// Plays through the player chosen at start-up; without one (no desktop layer) nothing sounds.
void klang_spielen(const std::string& name, const std::filesystem::path& datei);

}  // namespace orvane
