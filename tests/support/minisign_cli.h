// Signing with the real minisign tool and the committed test key, for tests of the update
// signature check. Header-only, so the pure core's tests can use it without the stand-in.
#pragma once

#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace minisign_cli {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Runs minisign with `args`, stdin from /dev/null and its output discarded; true on exit 0.
inline bool run(const std::vector<std::string>& args) {
  pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    static std::string program = "minisign";
    argv.push_back(program.data());
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "r", stdin) && std::freopen("/dev/null", "w", stdout) &&
        std::freopen("/dev/null", "w", stderr)) {
      ::execvp("minisign", argv.data());
    }
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder of the test's own with the committed key pair, where files are signed.
class Signer {
 public:
  explicit Signer(const std::filesystem::path& fixtures)
      : folder_(std::filesystem::temp_directory_path() / ("minisign-test-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    secret_key_ = fixtures / "test-update-signing.key";
    public_key_ = fixtures / "test-update-signing.pub";
  }
  ~Signer() { std::filesystem::remove_all(folder_); }
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& public_key_file() const { return public_key_; }
  // The form the program's configuration stores: the base64 of the whole public-key file.
  std::string public_key_setting() const { return base64(read_file(public_key_)); }

  // The signature file's text for `bytes`, made by `minisign -S`; none when minisign failed.
  std::optional<std::string> sign(const std::string& bytes, const std::string& trusted_comment = "timestamp:1 file:pkg",
                                  bool legacy = false, std::optional<std::filesystem::path> secret_key = {}) const {
    const auto file = folder_ / "package";
    const auto signature = folder_ / "package.minisig";
    write_file(file, bytes);
    std::filesystem::remove(signature);
    std::vector<std::string> args{"-S", "-s", (secret_key ? *secret_key : secret_key_).string(), "-m", file.string(),
                                  "-x", signature.string(), "-t", trusted_comment};
    if (legacy) args.push_back("-l");
    if (!run(args)) return std::nullopt;
    return read_file(signature);
  }

  // Whether `minisign -V -H` (prehashed signatures only) accepts `signature_text` for `bytes`.
  bool minisign_accepts(const std::string& bytes, const std::string& signature_text,
                        std::optional<std::filesystem::path> public_key = {}) const {
    const auto file = folder_ / "checked";
    const auto signature = folder_ / "checked.minisig";
    write_file(file, bytes);
    write_file(signature, signature_text);
    return run({"-V", "-H", "-q", "-p", (public_key ? *public_key : public_key_).string(), "-m", file.string(), "-x",
                signature.string()});
  }

  // A second key pair without a password, made by `minisign -G`; the paths of its files.
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> other_key_pair() const {
    const auto secret = folder_ / "other.key";
    const auto pub = folder_ / "other.pub";
    if (!run({"-G", "-f", "-W", "-s", secret.string(), "-p", pub.string()})) return std::nullopt;
    return std::make_pair(secret, pub);
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path secret_key_;
  std::filesystem::path public_key_;
};

}  // namespace minisign_cli
