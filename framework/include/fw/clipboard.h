// The desktop clipboard's text. UI thread only.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace fw {

std::expected<void, std::string> clipboard_write_text(const std::string& text);

// Reads the clipboard's text and hands it to `done` on the UI thread: none when the clipboard
// holds no text.
void clipboard_read_text(std::function<void(std::optional<std::string>)> done);

}  // namespace fw
