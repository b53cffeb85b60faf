/*
 * Queries and clicks the tray objects this process exports by running the gdbus tool as a child
 * process that calls back over the session bus. One helper builds the command line, turns the main
 * loop until the child ends and returns its printed reply. The public readers parse that text back
 * into GVariants and check the type before taking values out. Since the same process asks and
 * answers, a call made without a turning main loop would get no reply.
 */
#include "tray_dbus.h"

#include <chrono>
#include <memory>

#include <gio/gio.h>

#include "event_bound.h"
#include "menus_fixture.h"

namespace menus_test {

// Gives an empty string when no session bus can be reached. The connection is the one GIO shares
// across the process, so its unique name leads back to this process.
std::string own_bus_name() {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus ? g_dbus_connection_get_unique_name(bus) : "";
}

namespace {

// Filled in by the completion callback while `gdbus_call` waits on its own stack copy; `done` ends
// the wait whether or not the call worked.
struct Finished {
  bool done = false;
  bool ok = false;
  std::string output;
};

// Runs gdbus against this very process, so the main context must keep turning meanwhile.
std::optional<std::string> gdbus_call(const std::string& object_path, std::vector<std::string> method_and_args) {
  // The call's own time-out is the one generous bound too, not the bus's default of 25 s.
  const std::string timeout = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(shell::testing::kEventBound).count());
  std::vector<std::string> argv{"gdbus", "call", "--session", "--dest", own_bus_name(), "--timeout", timeout,
                                "--object-path", object_path, "--method"};
  argv.insert(argv.end(), method_and_args.begin(), method_and_args.end());
  // Holds pointers into the strings of `argv`, which must not change from here until the spawn;
  // the closing null ends the list.
  std::vector<const char*> raw;
  for (const auto& arg : argv) raw.push_back(arg.c_str());
  raw.push_back(nullptr);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSubprocess) process =
      g_subprocess_newv(raw.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                        &error);
  if (!process) return std::nullopt;
  Finished finished;
  g_subprocess_communicate_utf8_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& finished = *static_cast<Finished*>(data);
        char* out = nullptr;
        // Output alone is not success: reading must finish, and the child must exit normally with
        // status 0, so a D-Bus error reply counts as failure.
        finished.ok = g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr) &&
                      g_subprocess_get_if_exited(G_SUBPROCESS(source)) &&
                      g_subprocess_get_exit_status(G_SUBPROCESS(source)) == 0;
        if (out) finished.output = out;
        g_free(out);
        finished.done = true;
      },
      &finished);
  // gdbus ends by itself once its own time-out has passed.
  pump_until([&] { return finished.done; }, shell::testing::kEventBound + std::chrono::seconds(30));
  if (!finished.done) {
    // The callback still holds a pointer to the local `finished`, so after the kill the loop turns
    // again to let it run before this function returns.
    g_subprocess_force_exit(process);
    pump_until([&] { return finished.done; }, std::chrono::milliseconds(2000));
  }
  if (!finished.ok) return std::nullopt;
  return finished.output;
}

// Properties absent from the item keep the defaults of `ExportedRow`, so a row without "enabled"
// counts as enabled. The strings are borrowed from the variant and copied into the row.
ExportedRow row_of(GVariant* item) {
  ExportedRow row;
  g_autoptr(GVariant) properties = nullptr;
  g_autoptr(GVariant) children = nullptr;
  g_variant_get(item, "(i@a{sv}@av)", &row.id, &properties, &children);
  GVariantDict dict;
  g_variant_dict_init(&dict, properties);
  const char* text = nullptr;
  if (g_variant_dict_lookup(&dict, "type", "&s", &text)) row.separator = std::string(text) == "separator";
  if (g_variant_dict_lookup(&dict, "label", "&s", &text)) row.label = text;
  gboolean flag = TRUE;
  if (g_variant_dict_lookup(&dict, "enabled", "b", &flag)) row.enabled = flag;
  if (g_variant_dict_lookup(&dict, "visible", "b", &flag)) row.visible = flag;
  gint32 state = 0;
  // Set only when the property is present, which is how a plain row differs from an unchecked one.
  if (g_variant_dict_lookup(&dict, "toggle-state", "i", &state)) row.toggle_state = state;
  g_variant_dict_clear(&dict);
  return row;
}

// The reply is a revision number and the root item, whose third field lists the top-level rows.
// For example, `(uint32 3, (0, {}, [<(1, {'label': <'Refresh'>}, [])>]))` gives one row with id 1
// and label "Refresh". Submenus are not descended into.
std::optional<std::vector<ExportedRow>> parse_layout(const std::string& text) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_variant_parse(G_VARIANT_TYPE("(u(ia{sv}av))"), text.c_str(), nullptr, nullptr, &error);
  if (!reply) return std::nullopt;
  g_autoptr(GVariant) layout = g_variant_get_child_value(reply, 1);
  g_autoptr(GVariant) children = g_variant_get_child_value(layout, 2);
  std::vector<ExportedRow> rows;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    g_autoptr(GVariant) boxed = g_variant_get_child_value(children, i);
    g_autoptr(GVariant) item = g_variant_get_variant(boxed);
    rows.push_back(row_of(item));
  }
  return rows;
}

}  // namespace

std::optional<std::vector<ExportedRow>> read_exported_menu(const std::string& object_path) {
  // The bus connection and the export come up asynchronously; ask until an answer comes.
  auto deadline = std::chrono::steady_clock::now() + shell::testing::kEventBound;
  while (std::chrono::steady_clock::now() < deadline) {
    pump_for(std::chrono::milliseconds(50));
    // Asks for everything below root item 0: depth -1 means no limit, and the empty name list
    // means all properties. The "--" keeps gdbus from taking -1 as an option.
    auto out = gdbus_call(object_path, {"com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"});
    if (!out) continue;
    auto rows = parse_layout(*out);
    if (rows) return rows;
  }
  return std::nullopt;
}

namespace {

// The value of one property of the item, as gdbus printed it and read back; null on failure.
GVariant* read_item_value(const std::string& item_path, const std::string& name) {
  auto out = gdbus_call(item_path, {"org.freedesktop.DBus.Properties.Get", "--", "org.kde.StatusNotifierItem", name});
  if (!out) return nullptr;
  g_autoptr(GVariant) reply = g_variant_parse(G_VARIANT_TYPE("(v)"), out->c_str(), nullptr, nullptr, nullptr);
  if (!reply) return nullptr;
  g_autoptr(GVariant) boxed = g_variant_get_child_value(reply, 0);
  // Returns a new reference that outlives `reply`; the caller must release it.
  return g_variant_get_variant(boxed);
}

}  // namespace

std::optional<std::string> read_item_property(const std::string& item_path, const std::string& name) {
  g_autoptr(GVariant) value = read_item_value(item_path, name);
  if (!value || !(g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))) {
    return std::nullopt;
  }
  return std::string(g_variant_get_string(value, nullptr));
}

std::optional<std::string> read_item_tooltip(const std::string& item_path) {
  g_autoptr(GVariant) value = read_item_value(item_path, "ToolTip");
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) return std::nullopt;
  const char* title = nullptr;
  // Index 2 is the title, after the icon name and the pixmaps; the description follows it.
  g_variant_get_child(value, 2, "&s", &title);
  return std::string(title);
}

std::optional<std::vector<PixmapSize>> read_item_pixmaps(const std::string& item_path) {
  g_autoptr(GVariant) value = read_item_value(item_path, "IconPixmap");
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)"))) return std::nullopt;
  std::vector<PixmapSize> sizes;
  for (gsize i = 0; i < g_variant_n_children(value); ++i) {
    g_autoptr(GVariant) image = g_variant_get_child_value(value, i);
    PixmapSize size;
    g_autoptr(GVariant) bytes = nullptr;
    g_variant_get(image, "(ii@ay)", &size.width, &size.height, &bytes);
    // A 44 by 44 image needs 44 * 44 * 4 = 7744 bytes. Widening before multiplying keeps the
    // product out of int range limits.
    size.complete = g_variant_n_children(bytes) == static_cast<gsize>(size.width) * static_cast<gsize>(size.height) * 4;
    sizes.push_back(size);
  }
  return sizes;
}

// The event's data must be a variant, hence the boxed `<int32 0>`; the last argument is the
// timestamp. True means the call was answered; effects of the click may come later, so callers
// wait for those themselves.
bool click_exported_row(const std::string& object_path, int id) {
  return gdbus_call(object_path,
                    {"com.canonical.dbusmenu.Event", "--", std::to_string(id), "clicked", "<int32 0>", "0"})
      .has_value();
}

}  // namespace menus_test
