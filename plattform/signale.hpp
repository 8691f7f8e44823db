#pragma once
// Termination signals delivered as main-loop events, so that the program ends on its main thread
// and not inside a signal handler.
#include <functional>

namespace orvane {

// From now on SIGINT, SIGTERM and SIGHUP (unless ignored, as under nohup) run `ende` on the main
// thread (inside any running main loop, nested ones included) instead of killing the process. Call
// on the main thread, once.
void bei_signal_beenden(std::function<void()> ende);

}  // namespace orvane
