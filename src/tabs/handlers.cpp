#include "tabs/handlers.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fw/command_message.h"
#include "fw/dialog.h"
#include "fw/runtime.h"
#include "platform/platform.h"
#include "tabs/layout.h"
#include "tabs/takeover_notice.h"
#include "tabs/ticket_channel.h"
#include "urls/hosts.h"
#include "urls/urls.h"

namespace shell {
namespace {

// WebKitGTK's permission request names neither the frame nor the origin that asked. The
// evidence that the top-level document asked is a ticket (tabs/ticket_channel.h) of a script
// that runs in the main frame only and wraps getUserMedia and requestPointerLock there: each
// camera or microphone call opens one and settles it once the call has settled. A request is
// granted without a prompt only against an open ticket for the same devices, each ticket once,
// and only while the main frame shows a service page; everything else goes to the prompt.
constexpr const char* kMediaMessageHandler = "shellMainFrameMedia";
constexpr std::size_t kMostOpenTickets = 16;
// The tickets' kinds: "a", "v" or "av" for the devices, "p" for the pointer.
constexpr std::string_view kPointerTicket = "p";

struct PermissionGuard {
  fw::AppHandle app;
  std::string label;
  std::vector<std::string> origin_hosts;
  plan::TicketBook tickets;  // the main frame's open calls
};

std::string main_frame_media_script(const plan::TicketBook& tickets) {
  return plan::ticket_script(kMediaMessageHandler, tickets, R"JS(  const devices = navigator.mediaDevices;
  // The wrapper goes on the prototype: the engine may hand the page a MediaDevices object other
  // than the one this script saw at the document's start, and a wrapper on that one instance
  // would then be gone.
  const proto = devices && Object.getPrototypeOf(devices);
  // Pointer lock, asked for an element of this document: a frame's elements have a prototype
  // of their own, and one of this document's adopted by a frame belongs to that frame then.
  const elements = Element.prototype;
  const lockPointer = elements.requestPointerLock;
  const doc = document;
  if (typeof lockPointer === 'function') {
    elements.requestPointerLock = {
      requestPointerLock(...args) {
        if (this instanceof Element && this.ownerDocument === doc) open('p');
        return apply(lockPointer, this, args);
      }
    }.requestPointerLock;
  }
  if (!proto || typeof proto.getUserMedia !== 'function') return;
  const original = proto.getUserMedia;
  // Only a call on this document's own MediaDevices is the main frame's: a same-origin frame
  // could call the wrapper on its own object, and its request must not use a ticket.
  const nav = navigator;
  const own = Object.getOwnPropertyDescriptor(Navigator.prototype, 'mediaDevices');
  const currentDevices = () => own && own.get ? apply(own.get, nav, []) : devices;
  const then = Promise.prototype.then;
  proto.getUserMedia = function getUserMedia(constraints) {
    let kinds = '';
    try {
      if (constraints && constraints.audio) kinds += 'a';
      if (constraints && constraints.video) kinds += 'v';
    } catch (e) {}
    if (!kinds || this !== currentDevices()) return apply(original, this, [constraints]);
    const call = open(kinds);
    const settled = () => settle(call);
    let asked;
    try {
      asked = apply(original, this, [constraints]);
    } catch (e) {
      settled();
      throw e;
    }
    apply(then, asked, [settled, settled]);
    return asked;
  };
)JS");
}

// With the engine's tracking prevention off, it answers a frame's document.requestStorageAccess()
// with a grant and asks no one: no permission request comes for it. So in every frame that is
// not of a service host the call is refused at the document's start, before the page's own
// scripts run. A frame's script could still reach the engine's own function through a frame
// of its own that this script does not reach; the engine's answer there is its own.
std::string storage_access_refusal_script(const std::vector<std::string>& origin_hosts) {
  nlohmann::json hosts = origin_hosts;
  for (auto host : urls::builtin_service_hosts) hosts.push_back(std::string(host));
  return "(() => {\n"
         "  const hosts = " + hosts.dump() + ";\n"
         R"JS(  let host = '';
  try { host = location.hostname; } catch (e) {}
  if (hosts.some((h) => host === h || host.endsWith('.' + h))) return;
  const proto = Document.prototype;
  if (typeof proto.requestStorageAccess !== 'function') return;
  const refuse = {
    requestStorageAccess() {
      return Promise.reject(new DOMException('Storage access is not granted to this frame.', 'NotAllowedError'));
    }
  }.requestStorageAccess;
  Object.defineProperty(proto, 'requestStorageAccess', { value: refuse, writable: false, configurable: false });
})();)JS";
}

void free_guard(gpointer data, GClosure*) { std::unique_ptr<PermissionGuard> owned(static_cast<PermissionGuard*>(data)); }

// Who the prompt says is asking. The engine names no frame, so only a request that came with the
// main frame's own ticket is put down to the main frame's host; any other may come from any
// frame of the page, whose origin the engine does not tell, and the prompt says just that.
std::string requester_text(WebKitWebView* view, bool from_main_frame) {
  if (!from_main_frame) return "A frame inside this page";
  const char* uri = webkit_web_view_get_uri(view);
  auto page = url::parse(uri ? uri : "");
  return page && page->host ? page->hostname() : std::string("This page");
}

void ask_the_user(WebKitPermissionRequest* request, WebKitWebView* view, bool from_main_frame, bool audio,
                  bool video) {
  std::string what = audio && video ? "your camera and microphone" : video ? "your camera" : "your microphone";
  g_object_ref(request);
  fw::show_message_dialog(
      {.title = "Brannowick",
       .message = requester_text(view, from_main_frame) + " wants to use " + what + ".",
       .kind = fw::DialogRequest::Kind::Question,
       .ok_label = "Allow",
       .cancel_label = "Block"},
      [request](bool allow) {
        if (allow) {
          webkit_permission_request_allow(request);
        } else {
          webkit_permission_request_deny(request);
        }
        g_object_unref(request);
      });
}

// The engine grants the pointer to a request nobody answers, and does not say which frame
// asked: only the service page's own request, told by its ticket, gets it, and the notice
// names that page's host. A frame's request is refused and named nowhere.
gboolean on_pointer_lock_request(WebKitWebView* view, WebKitPermissionRequest* request, PermissionGuard& guard) {
  const char* uri = webkit_web_view_get_uri(view);
  const bool own = guard.tickets.take(kPointerTicket, fw::rt::now()).has_value();
  if (!own || !urls::is_service_host(guard.origin_hosts, uri ? uri : "")) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  webkit_permission_request_allow(request);
  announce_pointer_lock(guard.app, guard.label);
  return TRUE;
}

// A frame's request for its cookies beside another site's page: only a service host may ask.
// The engine names the domain that asks.
gboolean on_storage_access_request(WebKitWebsiteDataAccessPermissionRequest* request, PermissionGuard& guard) {
  const char* domain = webkit_website_data_access_permission_request_get_requesting_domain(request);
  const std::string address = std::string("https://") + (domain ? domain : "");
  if (domain && *domain && urls::is_service_host(guard.origin_hosts, address)) return FALSE;  // the engine's default
  webkit_permission_request_deny(WEBKIT_PERMISSION_REQUEST(request));
  return TRUE;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto& guard = *static_cast<PermissionGuard*>(data);
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return on_pointer_lock_request(view, request, guard);
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
    return on_storage_access_request(WEBKIT_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request), guard);
  }
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;  // the engine's default
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  bool audio = webkit_user_media_permission_is_for_audio_device(media);
  bool video = webkit_user_media_permission_is_for_video_device(media);
  if (!audio && !video) return FALSE;  // screen sharing and the rest: the engine's default
  const char* uri = webkit_web_view_get_uri(view);
  const auto kind = audio && video ? "av" : audio ? "a" : "v";
  const bool from_main_frame = guard.tickets.take(kind, fw::rt::now()).has_value();
  if (from_main_frame && urls::is_service_host(guard.origin_hosts, uri ? uri : "")) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  ask_the_user(request, view, from_main_frame, audio, video);
  return TRUE;
}

struct FullscreenTracker {
  std::weak_ptr<fw::Window> window;
};

void set_window_fullscreen(FullscreenTracker& tracker, bool full) {
  auto window = tracker.window.lock();
  if (!window) return;
  platform::set_fullscreen_label(window->label(), full);
  window->set_fullscreen(full);
  layout_tab_window(*window);
}

gboolean on_enter_fullscreen(WebKitWebView*, gpointer data) {
  set_window_fullscreen(*static_cast<FullscreenTracker*>(data), true);
  return FALSE;
}

gboolean on_leave_fullscreen(WebKitWebView*, gpointer data) {
  set_window_fullscreen(*static_cast<FullscreenTracker*>(data), false);
  return FALSE;
}

void free_tracker(gpointer data, GClosure*) {
  std::unique_ptr<FullscreenTracker> owned(static_cast<FullscreenTracker*>(data));
}

void on_tab_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  const auto* label = static_cast<const std::string*>(data);
  if (event == WEBKIT_LOAD_STARTED) platform::set_loading(*label, true);
  if (event == WEBKIT_LOAD_FINISHED) platform::set_loading(*label, false);
}

void free_label(gpointer data, GClosure*) { std::unique_ptr<std::string> owned(static_cast<std::string*>(data)); }

}  // namespace

void install_permission_guard(const fw::AppHandle& app, const fw::Webview& webview,
                              std::vector<std::string> origin_hosts) {
  WebKitWebView* view = webview.native();
  if (!view) return;
  auto guard = std::make_unique<PermissionGuard>(PermissionGuard{
      app, webview.label(), std::move(origin_hosts), plan::TicketBook(fw::random_token(), kMostOpenTickets)});
  if (!open_ticket_channel(view, kMediaMessageHandler, guard->tickets, main_frame_media_script(guard->tickets),
                           WEBKIT_USER_CONTENT_INJECT_TOP_FRAME)) {
    std::fputs("shell: no frame permission guard (the message channel is taken); leaving the camera and microphone "
               "to the prompt\n",
               stderr);
  }
  const std::string refusal = storage_access_refusal_script(guard->origin_hosts);
  g_autoptr(WebKitUserScript) user_script = webkit_user_script_new(refusal.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), user_script);
  PermissionGuard* raw = guard.release();
  // The guard lives as long as the webview: the permission handler's closure owns it.
  g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request), raw, free_guard,
                        GConnectFlags(0));
}

void install_fullscreen_tracker(const fw::Webview& webview, std::shared_ptr<fw::Window> window) {
  WebKitWebView* view = webview.native();
  if (!view) return;
  auto enter = std::make_unique<FullscreenTracker>(FullscreenTracker{window});
  auto leave = std::make_unique<FullscreenTracker>(FullscreenTracker{window});
  g_signal_connect_data(view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), enter.release(), free_tracker,
                        GConnectFlags(0));
  g_signal_connect_data(view, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), leave.release(), free_tracker,
                        GConnectFlags(0));
}

void track_loading(const fw::Webview& webview) {
  platform::set_loading(webview.label(), true);
  WebKitWebView* view = webview.native();
  if (!view) return;
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_tab_load_changed), std::make_unique<std::string>(webview.label()).release(),
                        free_label, GConnectFlags(0));
}

}  // namespace shell
