/*
 * Injects a script into a view's documents and passes the strings it posts to a TicketBook,
 * together with the time they arrived.
 */
#include "tabs/ticket_channel.h"

#include "fw/runtime.h"

namespace shell {
namespace {

void on_ticket_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // A document can post a value of any type, and only strings are taken as tickets.
  if (!value || !jsc_value_is_string(value)) return;
  g_autofree char* text = jsc_value_to_string(value);
  static_cast<plan::TicketBook*>(data)->receive(text ? text : "", fw::rt::now());
}

}  // namespace

bool open_ticket_channel(WebKitWebView* view, const char* handler, plan::TicketBook& book, const std::string& script,
                         WebKitUserContentInjectedFrames frames) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_autoptr(WebKitUserScript) user_script =
      webkit_user_script_new(script.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  const std::string signal = std::string("script-message-received::") + handler;
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_ticket_message), &book, nullptr, GConnectFlags(0));
  // Registered after the signal is connected, so that no early message goes unheard. On false, the
  // script and the connection stay in place.
  return webkit_user_content_manager_register_script_message_handler(content, handler);
}

}  // namespace shell
