#pragma once
// RAII for C handles: every library handle is owned by one of these, nothing calls a free
// function by hand.
#include <memory>
#include <unistd.h>
#include <utility>

namespace orvane {

template <auto Frei>
struct FreiLoeser {
    template <typename T>
    void operator()(T* p) const noexcept {
        if (p) Frei(p);
    }
};

template <typename T, auto Frei>
using CGriff = std::unique_ptr<T, FreiLoeser<Frei>>;

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            schliessen();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { schliessen(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int loslassen() noexcept { return std::exchange(fd_, -1); }
    void schliessen() noexcept {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

}  // namespace orvane
