#include "fw/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace fw {
namespace {

std::unexpected<FileReadError> failure(FileReadError::Kind kind, const std::filesystem::path& path,
                                       const std::string& why) {
  return std::unexpected(FileReadError{kind, path.string() + ": " + why});
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::string, FileReadError> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  using Kind = FileReadError::Kind;
  // Looked at before it is opened: opening a device can have effects of its own.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) {
    return failure(errno == ENOENT || errno == ENOTDIR ? Kind::Missing : Kind::Unreadable, path, std::strerror(errno));
  }
  if (!S_ISREG(before.st_mode)) return failure(Kind::NotRegular, path, "not a regular file");
  if (static_cast<std::uintmax_t>(before.st_size) > limit) return failure(Kind::TooLarge, path, "larger than allowed");

  // O_NONBLOCK: should the path have been replaced by a FIFO since, the open does not wait.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) {
    return failure(errno == ENOENT ? Kind::Missing : Kind::Unreadable, path, std::strerror(errno));
  }
  struct stat opened {};
  if (::fstat(file.fd, &opened) != 0) return failure(Kind::Unreadable, path, std::strerror(errno));
  if (!S_ISREG(opened.st_mode)) return failure(Kind::NotRegular, path, "not a regular file");

  std::string content;
  content.resize(std::min<std::size_t>(static_cast<std::size_t>(opened.st_size), limit) + 1);
  std::size_t filled = 0;
  // The file may grow while it is read: one byte past the limit is enough to refuse it.
  while (filled <= limit) {
    if (filled == content.size()) content.resize(std::min(limit + 1, content.size() * 2));
    ssize_t got = ::read(file.fd, content.data() + filled, content.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure(Kind::Unreadable, path, std::strerror(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > limit) return failure(Kind::TooLarge, path, "larger than allowed");
  content.resize(filled);
  return content;
}

}  // namespace fw
