// Native message dialogs with a title, a message and one or two buttons of our own wording,
// answered asynchronously on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fw/window.h"

namespace fw {

struct DialogRequest {
  enum class Kind { Info, Warning, Error, Question };
  std::string title;
  std::string message;
  Kind kind = Kind::Info;
  std::string ok_label = "OK";
  std::optional<std::string> cancel_label;  // absent: one button
  std::shared_ptr<Window> parent;           // optional
};

// `done` gets true for the OK button, false for cancel or a dialog closed without an answer.
using DialogAnswer = std::function<void(bool ok)>;

// UI thread. Shows the dialog and returns at once. The title is made one line of at most 120
// characters and the message valid UTF-8, for the native dialog and a presenter alike. The
// native dialog keeps a bounded size: a message longer than 24 rows of 60 characters is shown
// whole in a text area that scrolls; nothing of it is cut.
void show_message_dialog(DialogRequest request, DialogAnswer done);

// A presenter that answers dialogs in place of the native one (for automated runs);
// an empty function restores the native dialogs.
using DialogPresenter = std::function<void(const DialogRequest&, DialogAnswer)>;
void set_dialog_presenter(DialogPresenter presenter);

}  // namespace fw
