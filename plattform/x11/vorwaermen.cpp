// Start-up warming of what the first paste needs, so that the first dictation of a process is as
// quick as every later one.
#include "plattform/desktop.hpp"

#include "plattform/hauptschleife.hpp"

#include <system_error>
#include <thread>

namespace orvane {

void desktop::vorwaermen() {
    // libatspi and GTK belong to the main thread: their part waits in the main loop's queue, so
    // it runs after the ready line.
    im_hauptfaden([] {
        zwischenablage_vorwaermen();
        fokus_vorwaermen();
    });
    try {
        std::thread(tastendruck_vorwaermen).detach();
    } catch (const std::system_error&) {
        // no thread to spare: the first paste opens the connection itself
    }
}

}  // namespace orvane
