#include "plattform/signale.hpp"

#include <glib-unix.h>

#include <csignal>
#include <memory>

namespace orvane {

void bei_signal_beenden(std::function<void()> ende) {
    auto geteilt = std::make_shared<std::function<void()>>(std::move(ende));
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A hang-up the starter ignores (nohup) stays ignored: the program outlives its terminal.
        struct sigaction bisher {};
        if (signal == SIGHUP && ::sigaction(SIGHUP, nullptr, &bisher) == 0 && bisher.sa_handler == SIG_IGN) continue;
        // Each source owns a reference to the action for as long as it exists (the whole run).
        auto* halter = std::make_unique<std::shared_ptr<std::function<void()>>>(geteilt).release();
        g_unix_signal_add_full(
            G_PRIORITY_HIGH, signal,
            [](gpointer d) -> gboolean {
                (**static_cast<std::shared_ptr<std::function<void()>>*>(d))();
                return G_SOURCE_CONTINUE;
            },
            halter, [](gpointer d) { std::unique_ptr<std::shared_ptr<std::function<void()>>>(static_cast<std::shared_ptr<std::function<void()>>*>(d)); });
    }
}

}  // namespace orvane
