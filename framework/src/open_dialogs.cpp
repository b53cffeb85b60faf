#include "fw/open_dialogs.h"

#include <memory>
#include <vector>

#include <gtk/gtk.h>

namespace fw {
namespace {

constexpr const char* kQuitKeyMark = "fw-quit-key";

std::function<void()>& quit_action() {
  static std::function<void()> action;
  return action;
}

gboolean on_dialog_key(GtkWidget*, GdkEventKey* event, gpointer) {
  const bool control = (event->state & gtk_accelerator_get_default_mod_mask()) == GDK_CONTROL_MASK;
  if (!control || gdk_keyval_to_lower(event->keyval) != GDK_KEY_q || !quit_action()) return FALSE;
  // A copy: the action may replace itself.
  auto quit = quit_action();
  quit();
  return TRUE;
}

// Every widget's "map" passes here; only dialogs are given the shortcut, each once.
gboolean on_widget_mapped(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
  if (!GTK_IS_DIALOG(widget) || g_object_get_data(G_OBJECT(widget), kQuitKeyMark)) return TRUE;
  g_object_set_data(G_OBJECT(widget), kQuitKeyMark, GINT_TO_POINTER(1));
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_dialog_key), nullptr);
  return TRUE;
}

}  // namespace

void dismiss_open_dialogs() {
  // Answering one dialog may destroy others (those that go with their parent): hold them all first.
  std::vector<GtkWidget*> dialogs;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* widget = static_cast<GtkWidget*>(item->data);
    if (GTK_IS_DIALOG(widget) && gtk_widget_get_visible(widget)) dialogs.push_back(GTK_WIDGET(g_object_ref(widget)));
  }
  g_list_free(toplevels);
  // A response, not a destroy: whoever runs the dialog destroys it in its own time, and one
  // run in a loop of its own may still use it after that loop returns.
  for (GtkWidget* dialog : dialogs) {
    if (gtk_widget_get_visible(dialog)) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    g_object_unref(dialog);
  }
}

void quit_from_dialogs_with(std::function<void()> quit) {
  static bool hooked = false;
  quit_action() = std::move(quit);
  if (hooked) return;
  hooked = true;
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_widget_mapped, nullptr, nullptr);
}

}  // namespace fw
