#include "plattform/desktop.hpp"

#include "basis/c_griff.hpp"

#include <glib.h>
#include <libnotify/notify.h>

#include <mutex>

namespace orvane {

bool desktop::mitteilung_zeigen(const std::string& titel, const std::string& text) {
    static std::once_flag start;
    static bool bereit = false;
    std::call_once(start, [] { bereit = notify_init("Orvane"); });
    if (!bereit) return false;
    // Servers that understand markup would take "<" in the text for a tag.
    CGriff<gchar, g_free> sicher(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
    CGriff<NotifyNotification, g_object_unref> hinweis(notify_notification_new(titel.c_str(), sicher.get(), nullptr));
    return notify_notification_show(hinweis.get(), nullptr);
}

}  // namespace orvane
