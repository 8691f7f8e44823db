#pragma once
// Runs work on a worker thread, as the processing of a recording does, while the calling (main)
// thread keeps the main loop running for the clipboard and focus steps that need it.
#include "plattform/hauptschleife.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

namespace orvane::test {

template <typename F>
auto auf_arbeiter(F arbeit) {
    std::atomic<bool> fertig{false};
    std::exception_ptr fehler;
    decltype(arbeit()) ergebnis{};
    std::thread t([&] {
        try {
            ergebnis = arbeit();
        } catch (...) {
            fehler = std::current_exception();
        }
        fertig = true;
    });
    while (!fertig) hauptschleife_pumpen(std::chrono::milliseconds(5));
    t.join();
    if (fehler) std::rethrow_exception(fehler);
    return ergebnis;
}

}  // namespace orvane::test
