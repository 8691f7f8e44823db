#include "dictation/nebenher.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvane {
namespace {

struct Warteschlange {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> auftraege;
    unsigned long eingereiht = 0;
    unsigned long erledigt = 0;
    bool laeuft = false;
    bool ende = false;
};

void arbeiten(const std::shared_ptr<Warteschlange>& q) {
    std::unique_lock lock(q->m);
    for (;;) {
        q->cv.wait(lock, [&] { return q->ende || !q->auftraege.empty(); });
        if (q->ende) return;
        std::function<void()> auftrag = std::move(q->auftraege.front());
        q->auftraege.pop_front();
        lock.unlock();
        try {
            auftrag();
        } catch (...) {
            // a job reports its own failures; nothing may end the helper
        }
        lock.lock();
        ++q->erledigt;
        q->cv.notify_all();
    }
}

// The thread is detached and shares the queue, so the process never waits for it; at exit it is
// told to stop, and jobs still queued then are dropped.
class Nebenlauf {
public:
    ~Nebenlauf() {
        std::lock_guard lock(q->m);
        q->ende = true;
        q->cv.notify_all();
    }
    const std::shared_ptr<Warteschlange> q = std::make_shared<Warteschlange>();
};

Nebenlauf& nebenlauf() {
    static Nebenlauf n;
    return n;
}

// At exit() the jobs queued so far run to their end first (within two seconds): a job cut off by
// the destruction of the process's static objects would crash it (a one-shot mode that ends right
// after a sound was queued). Registered after the queue was made, so it runs before the queue goes.
void ausklingen() {
    const auto& q = nebenlauf().q;
    std::unique_lock lock(q->m);
    const unsigned long ziel = q->eingereiht;
    q->cv.wait_for(lock, std::chrono::seconds(2), [&] { return q->erledigt >= ziel || q->ende; });
    q->ende = true;
    q->cv.notify_all();
}

// Under the queue's lock. Answers whether the thread runs.
bool laeuft(const std::shared_ptr<Warteschlange>& q) {
    if (!q->laeuft && !q->ende) {
        try {
            std::thread([q] { arbeiten(q); }).detach();
            q->laeuft = true;
            std::atexit(ausklingen);
        } catch (const std::system_error&) {
            // no thread to be had: jobs run on the caller's thread
        }
    }
    return q->laeuft && !q->ende;
}

}  // namespace

void nebenher_bereiten() {
    const auto& q = nebenlauf().q;
    std::lock_guard lock(q->m);
    laeuft(q);
}

void nebenher(std::function<void()> arbeit) {
    const auto& q = nebenlauf().q;
    {
        std::lock_guard lock(q->m);
        if (laeuft(q)) {
            q->auftraege.push_back(std::move(arbeit));
            ++q->eingereiht;
            q->cv.notify_all();
            return;
        }
    }
    try {
        arbeit();
    } catch (...) {
        // as on the helper
    }
}

void nebenher_abwarten() {
    const auto& q = nebenlauf().q;
    std::unique_lock lock(q->m);
    const unsigned long ziel = q->eingereiht;
    q->cv.wait(lock, [&] { return q->erledigt >= ziel || q->ende; });
}

}  // namespace orvane
