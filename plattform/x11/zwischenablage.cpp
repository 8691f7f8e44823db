#include "plattform/zwischenablage.hpp"
#include "plattform/desktop.hpp"

#include "basis/c_griff.hpp"
#include "plattform/hauptschleife.hpp"
#include "plattform/linux/gtk_start.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <stdexcept>

namespace orvane {
namespace {

GtkClipboard* ablage() {
    if (!gtk_starten()) throw std::runtime_error("kein Bildschirm erreichbar");
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// An owner that does not answer would hold a blocking read for as long as the toolkit waits (many
// seconds): every read gives up after this long and counts as "no text".
constexpr guint LESEGRENZE_MS = 500;

struct Leseauftrag {
    CGriff<GMainLoop, g_main_loop_unref> schleife{g_main_loop_new(nullptr, FALSE)};
    std::optional<std::string> text;
    bool fertig = false;
    guint uhr = 0;
};
using Geteilt = std::shared_ptr<Leseauftrag>;

// The toolkit may answer after the read gave up: the answer then goes to a request still alive.
void text_da(GtkClipboard*, const gchar* text, gpointer daten) {
    const std::unique_ptr<Geteilt> auftrag(static_cast<Geteilt*>(daten));
    Leseauftrag& a = **auftrag;
    if (a.fertig) return;
    a.fertig = true;
    if (text) a.text = text;
    g_main_loop_quit(a.schleife.get());
}

gboolean zu_spaet(gpointer daten) {
    Leseauftrag& a = *static_cast<Leseauftrag*>(daten);
    a.uhr = 0;
    a.fertig = true;
    g_main_loop_quit(a.schleife.get());
    return G_SOURCE_REMOVE;
}

// Runs the main loop nested until the owner answers or the time is up.
std::optional<std::string> lesen_hier() {
    const Geteilt auftrag = std::make_shared<Leseauftrag>();
    gtk_clipboard_request_text(ablage(), text_da, std::make_unique<Geteilt>(auftrag).release());
    if (!auftrag->fertig) {
        auftrag->uhr = g_timeout_add(LESEGRENZE_MS, zu_spaet, auftrag.get());
        g_main_loop_run(auftrag->schleife.get());
        if (auftrag->uhr != 0) g_source_remove(auftrag->uhr);
    }
    return auftrag->text;
}

void setzen_hier(const std::string& text) {
    GtkClipboard* a = ablage();
    gtk_clipboard_set_text(a, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_set_can_store(a, nullptr, 0);
}

// GTK's clipboard, which on X11 owns the CLIPBOARD selection.
class GtkZwischenablage final : public Zwischenablage {
public:
    std::optional<std::string> lesen() override {
        std::optional<std::string> text;
        im_hauptfaden_warten([&] { text = lesen_hier(); });
        return text;
    }

    void leeren() override {
        im_hauptfaden_warten([] {
            // Owning the selection with no targets offers nothing, whoever owned it before.
            static const GtkTargetEntry keine[1] = {};
            gtk_clipboard_set_with_data(ablage(), keine, 0, [](GtkClipboard*, GtkSelectionData*, guint, gpointer) {},
                                        nullptr, nullptr);
        });
    }

    void setzen(const std::string& text) override {
        im_hauptfaden_warten([&] { setzen_hier(text); });
    }

    // One step on the main thread: no other program can copy between the read and the write.
    bool tauschen(const std::string& erwartet, const std::string& neu) override {
        bool getauscht = false;
        im_hauptfaden_warten([&] {
            if (lesen_hier() != erwartet) return;
            setzen_hier(neu);
            getauscht = true;
        });
        return getauscht;
    }

    void uebergeben() override {
        im_hauptfaden_warten([] { gtk_clipboard_store(ablage()); });
    }
};

}  // namespace

std::shared_ptr<Zwischenablage> desktop::zwischenablage_anlegen() { return std::make_shared<GtkZwischenablage>(); }

void desktop::zwischenablage_vorwaermen() {
    if (!ist_hauptfaden() || !gtk_starten()) return;
    // Only the clipboard object and its atoms: a request made now could still be pending when the
    // first paste asks, and a request already in progress makes the next one fail.
    ablage();
    gdk_atom_intern_static_string("UTF8_STRING");
    gdk_atom_intern_static_string("TARGETS");
}

}  // namespace orvane
