#include "plattform/desktop.hpp"
#include "plattform/hinweis.hpp"

#include "plattform/linux/gtk_start.hpp"

#include <gtk/gtk.h>

#include <stdexcept>

namespace orvane {

bool desktop::oberflaeche_bereit() { return gtk_starten(); }

std::size_t desktop::hinweis_zeigen(const std::string& titel, const std::string& text, const std::vector<std::string>& knoepfe) {
    if (!gtk_starten()) throw std::runtime_error("kein Bildschirm erreichbar");
    if (knoepfe.empty()) throw std::invalid_argument("Hinweis ohne Knopf");
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                                               "%s", titel.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Orvane");
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    for (size_t i = 0; i < knoepfe.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), knoepfe[i].c_str(), static_cast<gint>(i));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0));
    gtk_window_present(GTK_WINDOW(dialog));
    gint antwort = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    if (antwort < 0 || antwort >= static_cast<gint>(knoepfe.size())) return knoepfe.size() - 1;
    return static_cast<std::size_t>(antwort);
}

}  // namespace orvane
