// A stand-in for the panel's StatusNotifierWatcher on the session bus: it takes the registrations
// of status items and prints one line per item, "angemeldet SENDER SERVICE", so that tests can
// read the item and its menu over the bus. Prints "bereit" once it owns the watcher's name.
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* const SCHNITTSTELLE = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

std::vector<std::string> eintraege;

void aufruf(GDBusConnection* bus, const gchar* sender, const gchar* pfad, const gchar* schnittstelle,
            const gchar* methode, GVariant* parameter, GDBusMethodInvocation* auftrag, gpointer) {
    if (std::string(methode) == "RegisterStatusNotifierItem") {
        const gchar* dienst = nullptr;
        g_variant_get(parameter, "(&s)", &dienst);
        eintraege.push_back(std::string(sender) + std::string(dienst));
        std::printf("angemeldet %s %s\n", sender, dienst);
        std::fflush(stdout);
        g_dbus_connection_emit_signal(bus, nullptr, pfad, schnittstelle, "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", eintraege.back().c_str()), nullptr);
    }
    g_dbus_method_invocation_return_value(auftrag, nullptr);
}

GVariant* eigenschaft(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                      gpointer) {
    const std::string n = name;
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& e : eintraege) g_variant_builder_add(&b, "s", e.c_str());
    return g_variant_builder_end(&b);
}

const GDBusInterfaceVTable TABELLE = {aufruf, eigenschaft, nullptr, {}};

}  // namespace

int main() {
    GError* fehler = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(SCHNITTSTELLE, &fehler);
    if (!info) return 2;
    g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection* bus, const gchar*, gpointer d) {
            auto* i = static_cast<GDBusNodeInfo*>(d);
            g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", i->interfaces[0], &TABELLE, nullptr,
                                              nullptr, nullptr);
        },
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("bereit\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer) { std::exit(3); }, info, nullptr);
    GMainLoop* schleife = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(schleife);
    return 0;
}
