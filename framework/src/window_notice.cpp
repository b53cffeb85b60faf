// The window's notice: a label laid over the webviews in the window's overlay. It takes no
// input, so the page under it goes on working.
#include <gtk/gtk.h>

#include <memory>

#include "fw/runtime.h"
#include "fw/window.h"

namespace fw {
namespace {

constexpr const char* kNoticeName = "fw-window-notice";
constexpr const char* kNoticeKey = "fw-window-notice";

constexpr const char* kNoticeStyle =
    "#fw-window-notice { background-color: rgba(20, 20, 20, 0.88); color: #f5f5f5; border-radius: 8px; "
    "padding: 10px 18px; font-size: 15px; }";

// What the label keeps: its hide timer, on the runtime's clock, cancelled with the label.
struct Notice {
  fw::rt::UiTimer timer;
};

void free_notice(gpointer data) { delete static_cast<Notice*>(data); }

GtkWidget* make_notice(GtkOverlay* overlay) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_widget_set_name(label, kNoticeName);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(label, GTK_ALIGN_START);
  gtk_widget_set_margin_top(label, 24);
  g_autoptr(GtkCssProvider) style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, kNoticeStyle, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(style),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_set_data_full(G_OBJECT(label), kNoticeKey, new Notice{}, free_notice);
  gtk_overlay_add_overlay(overlay, label);
  gtk_overlay_set_overlay_pass_through(overlay, label, TRUE);
  g_object_set_data(G_OBJECT(overlay), kNoticeKey, label);
  g_signal_connect(label, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer overlay) {
                     g_object_set_data(G_OBJECT(overlay), kNoticeKey, nullptr);
                   }),
                   overlay);
  return label;
}

}  // namespace

void Window::show_notice(const std::string& text, std::chrono::milliseconds shown_for) {
  if (!alive()) return;
  auto* overlay = GTK_OVERLAY(container_);
  auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(overlay), kNoticeKey));
  if (!label) label = make_notice(overlay);
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
  // Above every webview, also one added after the notice was first made.
  gtk_overlay_reorder_overlay(overlay, label, -1);
  gtk_widget_show(label);
  auto* notice = static_cast<Notice*>(g_object_get_data(G_OBJECT(label), kNoticeKey));
  notice->timer = fw::rt::run_on_ui_after(shown_for, [label] { gtk_widget_hide(label); });
}

}  // namespace fw
