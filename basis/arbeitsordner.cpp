#include "basis/arbeitsordner.hpp"

#include "basis/daten.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace orvane {
namespace fs = std::filesystem;

namespace {

fs::path cacheordner() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    return xdg && fs::path(xdg).is_absolute() ? fs::path(xdg) : heimat() / ".cache";
}

// The cache folder as a place for private work: made 0700 where missing; an existing one must be
// the user's and closed to others' writing, or what is made there could be moved away under us.
fs::path eigener_cacheordner() {
    const fs::path ordner = cacheordner();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(ordner, ec))) {
        fs::create_directories(ordner.parent_path(), ec);
        if (::mkdir(ordner.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("Der Cache-Ordner „" + ordner.string() + "\" ließ sich nicht anlegen.");
    }
    struct stat st{};
    if (::stat(ordner.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw std::runtime_error("Der Cache-Ordner „" + ordner.string() +
                                 "\" ist kein eigener Ordner, den nur du beschreiben kannst.");
    return ordner;
}

}  // namespace

fs::path eigener_arbeitsplatz() {
    try {
        return privater_laufzeitordner();
    } catch (const std::runtime_error&) {
        return eigener_cacheordner();
    }
}

Arbeitsordner::Arbeitsordner(const fs::path& eltern, const std::string& vorsilbe) {
    std::string muster = (eltern / (vorsilbe + "XXXXXX")).string();
    std::vector<char> puffer(muster.begin(), muster.end());
    puffer.push_back('\0');
    // mkdtemp creates the folder itself (0700) and fails on any entry already there.
    if (!::mkdtemp(puffer.data())) throw std::system_error(errno, std::generic_category(), muster);
    pfad_ = fs::path(puffer.data());
}

Arbeitsordner::Arbeitsordner(const std::string& vorsilbe) : Arbeitsordner(eigener_arbeitsplatz(), vorsilbe) {}

Arbeitsordner::~Arbeitsordner() {
    std::error_code ec;
    fs::remove_all(pfad_, ec);
}

}  // namespace orvane
