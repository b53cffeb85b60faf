// Reading a small file whose path comes from the environment or the user's folders, where
// anything may stand: a FIFO that never delivers, a link to an endless device, a huge file.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace fw {

struct FileReadError {
  enum class Kind {
    Missing,     // nothing at the path
    NotRegular,  // a FIFO, a device, a socket or a folder (links are followed)
    TooLarge,    // more than the limit
    Unreadable,  // opening or reading failed
  };
  Kind kind;
  std::string message;  // for diagnostics: the path and what was wrong
};

// The whole content of the regular file at `path`, at most `limit` bytes. Never blocks and
// never reads more than `limit` + 1 bytes: a FIFO or a device is refused before it is opened
// for reading, and the open itself does not wait for a writer.
std::expected<std::string, FileReadError> read_small_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace fw
