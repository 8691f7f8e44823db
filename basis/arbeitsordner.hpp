#pragma once
// Folders for short-lived work: made fresh under a name nobody can guess, the user's alone (0700),
// never at a fixed name in a folder other users can write to, and removed when the work is done.
#include <filesystem>
#include <string>

namespace orvane {

// The place for the user's short-lived work: $XDG_RUNTIME_DIR when it is the user's own private
// folder, else the cache folder ($XDG_CACHE_HOME, else ~/.cache; made 0700 where missing), which
// must belong to the user and be writable by no one else. Never the shared temp folder. Throws
// std::runtime_error naming why there is none.
std::filesystem::path eigener_arbeitsplatz();

// A new folder in `eltern` named `vorsilbe` and six random characters, created 0700 where no
// entry of that name was (a link planted there is never followed); it goes with everything in it
// when the object goes. Throws std::system_error when it cannot be made.
class Arbeitsordner {
public:
    Arbeitsordner(const std::filesystem::path& eltern, const std::string& vorsilbe);
    // In eigener_arbeitsplatz().
    explicit Arbeitsordner(const std::string& vorsilbe);
    ~Arbeitsordner();
    Arbeitsordner(const Arbeitsordner&) = delete;
    Arbeitsordner& operator=(const Arbeitsordner&) = delete;

    const std::filesystem::path& pfad() const { return pfad_; }

private:
    std::filesystem::path pfad_;
};

}  // namespace orvane
