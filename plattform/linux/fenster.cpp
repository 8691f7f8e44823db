// The settings window's module: the only code that sees WebKit.
#include "plattform/linux/fenster_modul.hpp"

#include "basis/c_griff.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace orvane {
namespace {

constexpr int BREITE = 940;
constexpr int HOEHE = 640;

// The X server's time of this moment: a window manager that guards the focus lets a window with a
// current time come to the front, where it would ignore one without.
guint32 jetzt(GtkWidget* fenster) {
    GdkWindow* g = gtk_widget_get_window(fenster);
    if (g && GDK_IS_X11_WINDOW(g)) return gdk_x11_get_server_time(g);
    return GDK_CURRENT_TIME;
}

class FensterGtk final : public Webfenster {
public:
    FensterGtk(const std::string& adresse, void (*geschlossen)(void*), void* daten)
        : geschlossen_(geschlossen), daten_(daten) {
        fenster_.reset(GTK_WIDGET(g_object_ref_sink(gtk_window_new(GTK_WINDOW_TOPLEVEL))));
        GtkWindow* w = GTK_WINDOW(fenster_.get());
        gtk_window_set_title(w, "Orvane");
        gtk_window_set_default_size(w, BREITE, HOEHE);
        gtk_window_set_position(w, GTK_WIN_POS_CENTER);
        gtk_window_set_resizable(w, TRUE);
        // Closing ends the window's process, which drops the window and the page with it.
        g_signal_connect(fenster_.get(), "delete-event", G_CALLBACK(&FensterGtk::schliessen_cb), this);
        GtkWidget* ansicht = webkit_web_view_new();
        ansicht_ = WEBKIT_WEB_VIEW(ansicht);
        gtk_widget_set_size_request(ansicht, 1, 1);
        gtk_container_add(GTK_CONTAINER(fenster_.get()), ansicht);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(ansicht), adresse.c_str());
        gtk_widget_show(ansicht);
    }

    ~FensterGtk() override { gtk_widget_destroy(fenster_.get()); }

    void vorholen() override {
        gtk_widget_show(fenster_.get());
        gtk_window_present_with_time(GTK_WINDOW(fenster_.get()), jetzt(fenster_.get()));
    }

private:
    // The page is asked first whether it holds edits not yet saved: those would go with the window.
    static gboolean schliessen_cb(GtkWidget*, GdkEvent*, gpointer selbst) {
        auto* f = static_cast<FensterGtk*>(selbst);
        if (f->fragt_) return TRUE;
        f->fragt_ = true;
        webkit_web_view_evaluate_javascript(f->ansicht_, "typeof ungespeichert === 'function' && ungespeichert()", -1,
                                            nullptr, nullptr, nullptr, &FensterGtk::seite_cb, f);
        return TRUE;
    }

    static void seite_cb(GObject* ansicht, GAsyncResult* ergebnis, gpointer selbst) {
        auto* f = static_cast<FensterGtk*>(selbst);
        GError* fehler = nullptr;
        JSCValue* wert = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(ansicht), ergebnis, &fehler);
        // A page that cannot answer (not loaded, busy with an error) holds nothing to keep.
        const bool offen = wert && jsc_value_is_boolean(wert) && jsc_value_to_boolean(wert);
        if (wert) g_object_unref(wert);
        if (fehler) g_error_free(fehler);
        if (!offen) {
            f->geschlossen_(f->daten_);
            return;
        }
        f->nachfragen();
    }

    void nachfragen() {
        GtkWidget* frage = gtk_message_dialog_new(GTK_WINDOW(fenster_.get()), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                  GTK_BUTTONS_NONE, "Ungespeicherte Änderungen verwerfen?");
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(frage), "%s",
                                                 "Im Fenster stehen Änderungen, die noch nicht gespeichert sind. "
                                                 "Beim Schließen gehen sie verloren.");
        gtk_dialog_add_buttons(GTK_DIALOG(frage), "Weiter bearbeiten", GTK_RESPONSE_CANCEL, "Verwerfen und schließen",
                               GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(frage), GTK_RESPONSE_CANCEL);
        gtk_window_set_title(GTK_WINDOW(frage), "Orvane");
        g_signal_connect(frage, "response", G_CALLBACK(&FensterGtk::antwort_cb), this);
        gtk_widget_show(frage);
    }

    static void antwort_cb(GtkDialog* frage, gint antwort, gpointer selbst) {
        auto* f = static_cast<FensterGtk*>(selbst);
        gtk_widget_destroy(GTK_WIDGET(frage));
        f->fragt_ = false;
        if (antwort == GTK_RESPONSE_ACCEPT) f->geschlossen_(f->daten_);
    }

    void (*geschlossen_)(void*);
    void* daten_;
    WebKitWebView* ansicht_ = nullptr;
    bool fragt_ = false;
    CGriff<GtkWidget, g_object_unref> fenster_;
};

}  // namespace
}  // namespace orvane

orvane::Webfenster* orvane_webfenster_bauen(const char* adresse, void (*geschlossen)(void*), void* daten) {
    try {
        return std::make_unique<orvane::FensterGtk>(adresse, geschlossen, daten).release();  // the caller owns it
    } catch (const std::exception&) {
        return nullptr;
    }
}
