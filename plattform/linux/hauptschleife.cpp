#include "plattform/hauptschleife.hpp"

#include "basis/ausgabe.hpp"

#include <glib.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace orvane {
namespace {

const std::thread::id haupt_id = std::this_thread::get_id();

GMainLoop* schleife() {
    static GMainLoop* s = g_main_loop_new(nullptr, FALSE);
    return s;
}

// An exception must never unwind through GLib's C frames: it ends here as one printed line.
bool geschuetzt(const std::function<void()>& arbeit) {
    try {
        arbeit();
        return true;
    } catch (const std::exception& e) {
        zeile(std::string("Fehler: ") + e.what());
    } catch (...) {
        zeile("Fehler: unbekannter Fehler");
    }
    return false;
}

gboolean ausfuehren(gpointer daten) {
    std::unique_ptr<std::function<void()>> arbeit(static_cast<std::function<void()>*>(daten));
    geschuetzt(*arbeit);
    return G_SOURCE_REMOVE;
}

}  // namespace

bool ist_hauptfaden() { return std::this_thread::get_id() == haupt_id; }

void im_hauptfaden(std::function<void()> arbeit) {
    // The main loop owns the work from here until ausfuehren has run it.
    auto zeiger = std::make_unique<std::function<void()>>(std::move(arbeit));
    g_idle_add_full(G_PRIORITY_DEFAULT, ausfuehren, zeiger.release(), nullptr);
}

void im_hauptfaden_warten(const std::function<void()>& arbeit) {
    if (ist_hauptfaden()) {
        arbeit();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool fertig = false;
    std::exception_ptr fehler;
    im_hauptfaden([&] {
        try {
            arbeit();
        } catch (...) {
            fehler = std::current_exception();
        }
        std::lock_guard lock(m);
        fertig = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return fertig; });
    if (fehler) std::rethrow_exception(fehler);
}

void hauptschleife_laufen() { g_main_loop_run(schleife()); }

void hauptschleife_beenden() {
    im_hauptfaden([] { g_main_loop_quit(schleife()); });
}

void hauptschleife_pumpen(std::chrono::milliseconds dauer) {
    auto ende = std::chrono::steady_clock::now() + dauer;
    while (std::chrono::steady_clock::now() < ende) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
}

struct Zeitgeber::Zustand {
    std::function<bool()> schritt;
    guint quelle = 0;
};

Zeitgeber::Zeitgeber(std::chrono::milliseconds takt, std::function<bool()> schritt)
    : z_(std::make_shared<Zustand>()) {
    z_->schritt = std::move(schritt);
    // The source owns a reference until its destroy notify runs.
    auto* halter = std::make_unique<std::shared_ptr<Zustand>>(z_).release();
    z_->quelle = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(takt.count()),
        [](gpointer d) -> gboolean {
            auto& z = *static_cast<std::shared_ptr<Zustand>*>(d);
            bool weiter = false;
            // A step that fails ends its timer.
            if (geschuetzt([&] { weiter = z->schritt(); }) && weiter) return G_SOURCE_CONTINUE;
            z->quelle = 0;
            return G_SOURCE_REMOVE;
        },
        halter, [](gpointer d) { std::unique_ptr<std::shared_ptr<Zustand>>(static_cast<std::shared_ptr<Zustand>*>(d)); });
}

Zeitgeber::~Zeitgeber() {
    if (z_->quelle != 0) g_source_remove(z_->quelle);
}

bool Zeitgeber::aktiv() const { return z_->quelle != 0; }

}  // namespace orvane
