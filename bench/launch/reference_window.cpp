// The launch benchmark's reference: a plain GTK window of the program's size, titled
// "Launch Reference", shown at once; it runs until it is closed or ended.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Launch Reference");
  gtk_window_set_default_size(GTK_WINDOW(window), 520, 720);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
