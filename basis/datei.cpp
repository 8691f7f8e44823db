#include "basis/datei.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>

namespace orvane {

KeineDatei::KeineDatei(const std::filesystem::path& pfad)
    : std::runtime_error(pfad.string() + ": keine gewöhnliche Datei") {}

Fd datei_oeffnen(const std::filesystem::path& pfad, int flags, unsigned modus) {
    // Without O_NONBLOCK, opening a FIFO waits for its other end for good.
    Fd fd(::open(pfad.c_str(), flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(modus)));
    // With O_NOFOLLOW a symbolic link fails with ELOOP: it is no regular file of ours either.
    if (!fd && errno == ELOOP && (flags & O_NOFOLLOW) != 0) throw KeineDatei(pfad);
    if (!fd) throw std::system_error(errno, std::generic_category(), pfad.string());
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) throw std::system_error(errno, std::generic_category(), pfad.string());
    if (!S_ISREG(st.st_mode)) throw KeineDatei(pfad);
    return fd;
}

std::string datei_rest(const Fd& fd, const std::filesystem::path& pfad) {
    std::string text;
    char block[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), pfad.string());
        }
        if (n == 0) return text;
        text.append(block, static_cast<std::size_t>(n));
    }
}

void sperren(const Fd& fd, const std::filesystem::path& pfad) {
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), pfad.string());
}

bool sperren_versuchen(const Fd& fd, const std::filesystem::path& pfad) {
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), pfad.string());
    }
    return true;
}

void voll_schreiben(int fd, const std::string& text, const std::filesystem::path& pfad) {
    size_t geschrieben = 0;
    while (geschrieben < text.size()) {
        ssize_t n = ::write(fd, text.data() + geschrieben, text.size() - geschrieben);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), pfad.string());
        }
        geschrieben += static_cast<size_t>(n);
    }
}

void privat_schreiben(const std::filesystem::path& pfad, const std::string& text) {
    // Never through a link placed there, and only the user may read it, whatever it was before.
    Fd fd = datei_oeffnen(pfad, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
    if (::fchmod(fd.get(), 0600) != 0) throw std::system_error(errno, std::generic_category(), pfad.string());
    voll_schreiben(fd.get(), text, pfad);
}

}  // namespace orvane
