// The settings window's module: the only code that sees WebKit.
#include "plattform/linux/fenster_modul.hpp"

#include "basis/c_griff.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdexcept>

namespace orvane {
namespace {

constexpr int BREITE = 940;
constexpr int HOEHE = 640;

class FensterGtk final : public Einstellungsfenster {
public:
    explicit FensterGtk(const std::string& adresse) {
        fenster_.reset(GTK_WIDGET(g_object_ref_sink(gtk_window_new(GTK_WINDOW_TOPLEVEL))));
        GtkWindow* w = GTK_WINDOW(fenster_.get());
        gtk_window_set_title(w, "Orvane");
        gtk_window_set_default_size(w, BREITE, HOEHE);
        gtk_window_set_position(w, GTK_WIN_POS_CENTER);
        gtk_window_set_resizable(w, TRUE);
        // Closing hides the window; the page and its state stay for the next showing.
        g_signal_connect(fenster_.get(), "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
        GtkWidget* ansicht = webkit_web_view_new();
        gtk_widget_set_size_request(ansicht, 1, 1);
        gtk_container_add(GTK_CONTAINER(fenster_.get()), ansicht);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(ansicht), adresse.c_str());
        gtk_widget_show(ansicht);
    }

    ~FensterGtk() override { gtk_widget_destroy(fenster_.get()); }

    void zeigen() override {
        GtkWindow* w = GTK_WINDOW(fenster_.get());
        gtk_widget_show(fenster_.get());
        gtk_window_present_with_time(w, GDK_CURRENT_TIME);
    }

private:
    CGriff<GtkWidget, g_object_unref> fenster_;
};

}  // namespace
}  // namespace orvane

orvane::Einstellungsfenster* orvane_einstellungsfenster_bauen(const char* adresse) {
    try {
        return std::make_unique<orvane::FensterGtk>(adresse).release();  // the caller owns it
    } catch (const std::exception&) {
        return nullptr;
    }
}
