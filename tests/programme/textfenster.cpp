// A window with a text field and a button. Argument "feld" or "knopf" says which takes the focus.
// Prints "bereit" once the window has the focus, then "text:" and the field's content after every
// change. Ends when its standard input closes.
#include <gtk/gtk.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstring>

namespace {

GtkWidget* ziel = nullptr;
bool gemeldet = false;

gboolean fokus_da(GtkWidget*, GdkEvent*, gpointer) {
    if (!gemeldet) {
        gtk_widget_grab_focus(ziel);
        gemeldet = true;
        // Let the focus settle before the test acts on it.
        g_timeout_add(200, [](gpointer) -> gboolean {
            std::printf("bereit\n");
            std::fflush(stdout);
            return G_SOURCE_REMOVE;
        }, nullptr);
    }
    return FALSE;
}

void geaendert(GtkEditable* feld, gpointer) {
    std::printf("text:%s\n", gtk_entry_get_text(GTK_ENTRY(feld)));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const bool knopf = argc > 1 && std::strcmp(argv[1], "knopf") == 0;
    GtkWidget* fenster = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(fenster), "Textfenster");
    GtkWidget* kasten = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* feld = gtk_entry_new();
    GtkWidget* taste = gtk_button_new_with_label("Knopf");
    gtk_container_add(GTK_CONTAINER(kasten), feld);
    gtk_container_add(GTK_CONTAINER(kasten), taste);
    gtk_container_add(GTK_CONTAINER(fenster), kasten);
    ziel = knopf ? taste : feld;
    g_signal_connect(feld, "changed", G_CALLBACK(geaendert), nullptr);
    g_signal_connect(fenster, "focus-in-event", G_CALLBACK(fokus_da), nullptr);
    g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), [](gint, GIOCondition, gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
    gtk_widget_show_all(fenster);
    gtk_window_present(GTK_WINDOW(fenster));
    gtk_main();
    return 0;
}
