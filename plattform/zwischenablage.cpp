#include "plattform/zwischenablage.hpp"
#include "plattform/desktop.hpp"

#include "plattform/gtk_start.hpp"
#include "plattform/hauptschleife.hpp"

#include <gtk/gtk.h>

#include <stdexcept>

namespace orvane {
namespace {

GtkClipboard* ablage() {
    if (!gtk_starten()) throw std::runtime_error("kein Bildschirm erreichbar");
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

std::optional<std::string> lesen_hier() {
    gchar* text = gtk_clipboard_wait_for_text(ablage());
    if (!text) return std::nullopt;
    std::string t(text);
    g_free(text);
    return t;
}

void setzen_hier(const std::string& text) {
    GtkClipboard* a = ablage();
    gtk_clipboard_set_text(a, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_set_can_store(a, nullptr, 0);
}

}  // namespace

std::optional<std::string> desktop::zwischenablage_lesen() {
    std::optional<std::string> text;
    im_hauptfaden_warten([&] { text = lesen_hier(); });
    return text;
}

void desktop::zwischenablage_leeren() {
    im_hauptfaden_warten([] {
        // Owning the selection with no targets offers nothing, whoever owned it before.
        static const GtkTargetEntry keine[1] = {};
        gtk_clipboard_set_with_data(ablage(), keine, 0, [](GtkClipboard*, GtkSelectionData*, guint, gpointer) {},
                                    nullptr, nullptr);
    });
}

void desktop::zwischenablage_setzen(const std::string& text) {
    im_hauptfaden_warten([&] { setzen_hier(text); });
}

bool desktop::zwischenablage_tauschen(const std::string& erwartet, const std::string& neu) {
    bool getauscht = false;
    im_hauptfaden_warten([&] {
        if (lesen_hier() != erwartet) return;
        setzen_hier(neu);
        getauscht = true;
    });
    return getauscht;
}

void desktop::zwischenablage_uebergeben() {
    im_hauptfaden_warten([] { gtk_clipboard_store(ablage()); });
}

}  // namespace orvane
