// A stand-in desktop notification server on the session bus: prints "bereit" once it owns the
// name, then "hinweis:<summary>|<body>" for every notification (newlines in the body as "\n").
// Ends when its standard input closes.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* SCHNITTSTELLE = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

std::string einzeilig(const char* text) {
    std::string aus;
    for (const char* c = text; *c; ++c) aus += *c == '\n' ? std::string("\\n") : std::string(1, *c);
    return aus;
}

void aufruf(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode, GVariant* werte,
            GDBusMethodInvocation* aufruf, gpointer) {
    const std::string m = methode;
    if (m == "Notify") {
        const gchar *programm = nullptr, *symbol = nullptr, *titel = nullptr, *text = nullptr;
        guint32 ersetzt = 0;
        g_variant_get_child(werte, 0, "&s", &programm);
        g_variant_get_child(werte, 1, "u", &ersetzt);
        g_variant_get_child(werte, 2, "&s", &symbol);
        g_variant_get_child(werte, 3, "&s", &titel);
        g_variant_get_child(werte, 4, "&s", &text);
        std::printf("hinweis:%s|%s\n", einzeilig(titel).c_str(), einzeilig(text).c_str());
        std::fflush(stdout);
        g_dbus_method_invocation_return_value(aufruf, g_variant_new("(u)", 1u));
    } else if (m == "GetCapabilities") {
        const gchar* faehig[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(aufruf, g_variant_new("(^as)", faehig));
    } else if (m == "GetServerInformation") {
        g_dbus_method_invocation_return_value(aufruf, g_variant_new("(ssss)", "hinweisempfang", "Orvane", "1", "1.2"));
    } else {
        g_dbus_method_invocation_return_value(aufruf, nullptr);
    }
}

}  // namespace

int main() {
    GError* fehler = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &fehler);
    if (!bus) {
        std::printf("kein Bus: %s\n", fehler->message);
        return 1;
    }
    GDBusNodeInfo* knoten = g_dbus_node_info_new_for_xml(SCHNITTSTELLE, nullptr);
    static const GDBusInterfaceVTable tabelle = {aufruf, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", knoten->interfaces[0], &tabelle, nullptr,
                                      nullptr, nullptr);
    GMainLoop* schleife = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_REPLACE,
                                 [](GDBusConnection*, const gchar*, gpointer) {
                                     std::printf("bereit\n");
                                     std::fflush(stdout);
                                 },
                                 nullptr, nullptr, nullptr);
    g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), [](gint, GIOCondition, gpointer s) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(s));
        return G_SOURCE_REMOVE;
    }, schleife);
    g_main_loop_run(schleife);
    return 0;
}
