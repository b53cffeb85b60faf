// The shell's end of a frame script's tickets (plan/frame_tickets.h): the script goes into the
// view's documents at their start, and what it posts goes to the book, read on the runtime's
// clock like the engine's requests that use up its tickets. UI thread only.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "plan/frame_tickets.h"

namespace shell {

// Puts `script` at the start of every document of `frames` in the view, and hands what a
// document posts to `handler` to `book`, which must outlive the view's content manager. False
// where another handler already has that name: no ticket comes then.
bool open_ticket_channel(WebKitWebView* view, const char* handler, plan::TicketBook& book, const std::string& script,
                         WebKitUserContentInjectedFrames frames);

}  // namespace shell
