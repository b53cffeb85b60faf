#include "fw/command_channel.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "app_core.h"
#include "fw/command_message.h"
#include "fw/local_pages.h"
#include "fw/runtime.h"
#include "fw/window.h"
#include "plan/token_bucket.h"

namespace fw {
namespace {

constexpr const char* kHandlerName = "fw";

// Runs in the main frame of every page before its own scripts. It defines the internal invoke
// function and the drag regions; it grants nothing, since every call is checked natively.
// The message handler is visible in every frame, so each message begins with the webview's
// token, which only this script's closure holds: never in a function's text, a property or an
// object a page could reach. The token comes first and outside the JSON, so that the shell
// refuses another frame's message before it parses anything of it. What the script uses is
// taken before any page script runs.
constexpr std::string_view kPageScriptBeforeToken = R"JS((function () {
  "use strict";
  if (window.__fwInternals) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.fw;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var token = ")JS";

constexpr std::string_view kPageScriptAfterToken = R"JS(";
  function invoke(command, args) {
    var body = args === undefined ? "{}" : stringify(args);
    return post(token + '{"cmd":' + stringify(String(command)) + ',"args":' +
                (body === undefined ? "{}" : body) + "}");
  }
  Object.defineProperty(window, "__fwInternals", { value: Object.freeze({ invoke: invoke }) });
  document.addEventListener("mousedown", function (event) {
    var target = event.target;
    if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute("data-fw-drag-region")) return;
    event.preventDefault();
    var command = event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    invoke(command, {}).catch(function () {});
  });
})();)JS";

struct ChannelState {
  detail::AppCore* core;
  CommandChannel channel;
};

constexpr const char* kInvalidMessage = "invalid command message";
constexpr const char* kTooManyMessages = "too many command messages";
// A flood is reported once, not once a message: a new report after this long without a refusal.
constexpr auto kQuietBeforeNewReport = std::chrono::seconds(5);

struct Binding {
  std::shared_ptr<const ChannelState> state;
  std::string webview_label;
  std::string token;  // held by the main frame's script only
  plan::TokenBucket budget{kMessageBurst, kMessageInterval};
  std::optional<std::chrono::steady_clock::time_point> last_refused;
};

using IncomingCall = CommandMessage;

// Whether the view's own script may send one more message now. Only messages that carry the
// view's token are counted: a frame's flood, refused for its token, leaves the page its budget.
bool within_budget(Binding& binding) {
  const auto now = fw::rt::now();
  if (binding.budget.take(now)) return true;
  if (!binding.last_refused || now - *binding.last_refused > kQuietBeforeNewReport) {
    std::fprintf(stderr, "command channel: %s sends more than %lld messages a second; refusing the rest unread\n",
                 binding.webview_label.c_str(), static_cast<long long>(std::chrono::seconds(1) / kMessageInterval));
  }
  binding.last_refused = now;
  return false;
}

// Only text is a message: the framework's script sends nothing else, and a page's object tree
// would be converted before it could be measured. Its length is read from the engine's string
// before it is copied out, so an oversized message costs nothing more.
std::optional<std::string> message_text(JSCValue* message) {
  if (!jsc_value_is_string(message)) return std::nullopt;
  g_autoptr(JSCValue) length = jsc_value_object_get_property(message, "length");
  if (!length || !jsc_value_is_number(length) || jsc_value_to_double(length) > kMaxCommandMessageBytes) {
    return std::nullopt;
  }
  g_autofree char* text = jsc_value_to_string(message);
  if (!text) return std::nullopt;
  return std::string(text);
}

void reply_value(WebKitScriptMessageReply* reply, JSCContext* context, const nlohmann::json& value) {
  const std::string text = value.dump();
  g_autoptr(JSCValue) result = jsc_value_new_from_json(context, text.c_str());
  webkit_script_message_reply_return_value(reply, result);
}

void reply_error(WebKitScriptMessageReply* reply, const std::string& message) {
  webkit_script_message_reply_return_error_message(reply, message.c_str());
}

// The admitted call as the application's command handler sees it. A handler that returns
// without answering leaves an empty success.
class ReplyingCall final : public CommandCall {
 public:
  ReplyingCall(IncomingCall call, std::string webview, std::string window, AppHandle app,
               WebKitScriptMessageReply* reply, JSCContext* context)
      : call_(std::move(call)), webview_(std::move(webview)), window_(std::move(window)), app_(std::move(app)),
        reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ReplyingCall() override {
    if (!answered_) reply_value(reply_, context_, nullptr);
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  ReplyingCall(const ReplyingCall&) = delete;
  ReplyingCall& operator=(const ReplyingCall&) = delete;

  const std::string& name() const override { return call_.command; }
  const nlohmann::json& args() const override { return call_.args; }
  const std::string& webview_label() const override { return webview_; }
  const std::string& window_label() const override { return window_; }
  const AppHandle& app() const override { return app_; }
  void resolve(nlohmann::json value) override {
    if (answered_) return;
    answered_ = true;
    reply_value(reply_, context_, value);
  }
  void reject(std::string message) override {
    if (answered_) return;
    answered_ = true;
    reply_error(reply_, message);
  }

 private:
  IncomingCall call_;
  std::string webview_;
  std::string window_;
  AppHandle app_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

// Begins a move of the window under the pointer, but only while the primary button is still
// held: a drag begun after a quick click would leave the window following the pointer.
void start_dragging(Window& window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.native()));
  if (!surface) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  GdkModifierType buttons{};
  gdk_device_get_state(pointer, surface, nullptr, &buttons);
  if (!(buttons & GDK_BUTTON1_MASK)) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window.native(), 1, x, y, gtk_get_current_event_time());
}

void toggle_maximize(Window& window) {
  if (gtk_window_is_maximized(window.native())) {
    gtk_window_unmaximize(window.native());
  } else {
    gtk_window_maximize(window.native());
  }
}

bool is_local(const CommandChannel& channel, std::string_view address) {
  for (const auto& scheme : channel.local_schemes) {
    if (is_on_local_origin(scheme, address)) return true;
  }
  return false;
}

// Runs one call: the check first, then the framework's own commands, then the application's.
void dispatch(const ChannelState& state, Binding& binding, JSCValue* message, WebKitScriptMessageReply* reply) {
  // Length and token first, both cheap: what another frame posts is refused before it counts.
  const auto text = message_text(message);
  if (!text || !carries_token(*text, binding.token)) return reply_error(reply, kInvalidMessage);
  if (!within_budget(binding)) return reply_error(reply, kTooManyMessages);
  auto read = read_command_message(*text, binding.token);
  if (read.outcome != CommandMessageRead::Outcome::accepted) return reply_error(reply, kInvalidMessage);
  IncomingCall call = std::move(read.message);
  AppHandle app = state.core->handle();
  auto webview = app.webview(binding.webview_label);
  if (!webview || !webview->alive()) return reply_error(reply, refused_text(call.command));

  const std::string address = webview->url();
  const CommandCaller caller{webview->window_label(), webview->label(),
                             CallOrigin{is_local(state.channel, address), address}};
  auto access = resolve_command_access(*state.channel.permissions, call.command, caller);
  if (!access) return reply_error(reply, access.error());

  if (call.command == kStartDraggingCommand || call.command == kToggleMaximizeCommand) {
    auto window = app.window(webview->window_label());
    if (window) {  // only windows not yet destroyed are registered
      call.command == kStartDraggingCommand ? start_dragging(*window) : toggle_maximize(*window);
    }
    return reply_value(reply, jsc_value_get_context(message), nullptr);
  }

  const std::string command = call.command;
  ReplyingCall replying(std::move(call), webview->label(), webview->window_label(), app, reply,
                        jsc_value_get_context(message));
  const bool handled = state.core->on_command && state.core->on_command(replying);
  if (!handled) replying.reject(not_found_text(command));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& binding = *static_cast<Binding*>(data);
  dispatch(*binding.state, binding, message, reply);
  return TRUE;
}

void attach(const std::shared_ptr<const ChannelState>& state, Webview& webview, WebKitUserContentManager* content) {
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr)) {
    g_warning("command channel: the handler is already registered for %s", webview.label().c_str());
    return;
  }
  auto binding = std::make_unique<Binding>(
      Binding{state, webview.label(), random_token(), plan::TokenBucket{kMessageBurst, kMessageInterval}, {}});
  std::string source(kPageScriptBeforeToken);
  source += binding->token;
  source += kPageScriptAfterToken;
  g_signal_connect_data(content, "script-message-with-reply-received::fw", G_CALLBACK(on_message), binding.release(),
                        [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, GConnectFlags{});
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
}

}  // namespace

void install_command_channel(Builder& builder, CommandChannel channel) {
  auto state = std::make_shared<const ChannelState>(ChannelState{&builder.core(), std::move(channel)});
  builder.core().webview_created_hooks.push_back(
      [state](Webview& webview, WebKitUserContentManager* content) { attach(state, webview, content); });
}

}  // namespace fw
