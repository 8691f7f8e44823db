#pragma once
// One long-lived thread that runs short jobs one after another, so that the keyboard callback does
// not wait while a sound player or a new thread is started (milliseconds each on a busy machine).
#include <functional>

namespace orvane {

// Starts the thread unless it runs already. Any thread.
void nebenher_bereiten();
// Queues `arbeit` behind the jobs queued before; runs it right here when no thread can be had.
// A job's exception is dropped. Any thread.
void nebenher(std::function<void()> arbeit);
// Waits until every job queued before this call has run. Any thread but the helper's own.
void nebenher_abwarten();

}  // namespace orvane
