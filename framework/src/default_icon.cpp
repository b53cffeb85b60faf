/*
 * Registers a hook that makes raw RGBA pixels GTK's default window icon once the web context
 * exists.
 */
#include "fw/default_icon.h"

#include <gtk/gtk.h>

#include "app_core.h"

namespace fw {

void use_default_window_icon(Builder& builder, std::uint32_t width, std::uint32_t height,
                             std::vector<std::uint8_t> rgba) {
  // Four bytes a pixel: 2 by 2 needs exactly 16. Anything else leaves the icon unset.
  if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4) return;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::move(rgba));
  // GTK is initialised by the time the web context exists.
  builder.core().web_context_hooks.push_back([pixels, width, height](WebKitWebContext*) {
    // Copies the pixels, so the icon does not depend on the vector.
    g_autoptr(GBytes) bytes = g_bytes_new(pixels->data(), pixels->size());
    g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                                          static_cast<int>(height), static_cast<int>(width * 4));
    gtk_window_set_default_icon(icon);
  });
}

}  // namespace fw
