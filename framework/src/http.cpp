#include "fw/http.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

namespace fw::http {
namespace {

std::mutex ca_mutex;
std::string extra_ca_file;

std::string current_ca_file() {
  std::lock_guard lock(ca_mutex);
  return extra_ca_file;
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
  const Request* request;
  Response response;
  std::optional<std::uint64_t> announced;
  bool over_limit = false;
  bool cancelled = false;
  bool head_has_location = false;
  bool stopped_at_head = false;
};

std::optional<std::uint64_t> announced_length(CURL* handle) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

struct WriteContext {
  Transfer* transfer;
  CURL* handle;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* context = static_cast<WriteContext*>(user);
  Transfer& transfer = *context->transfer;
  const std::size_t bytes = size * count;
  if (!transfer.announced) transfer.announced = announced_length(context->handle);
  const std::uint64_t limit = transfer.request->max_body_bytes;
  if ((transfer.announced && *transfer.announced > limit) || transfer.response.body.size() + bytes > limit) {
    transfer.over_limit = true;
    return 0;  // curl ends the transfer with a write error
  }
  transfer.response.body.append(data, bytes);
  if (transfer.request->on_progress &&
      !transfer.request->on_progress(transfer.response.body.size(), transfer.announced)) {
    transfer.cancelled = true;
    return 0;
  }
  return bytes;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Sees each header line; at the blank line that ends a head it tells interim and followed
// redirect heads from the final one and hands the final status to `on_head`.
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* context = static_cast<WriteContext*>(user);
  Transfer& transfer = *context->transfer;
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    transfer.head_has_location = false;
  } else if (starts_with_ignoring_case(line, "location:")) {
    transfer.head_has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(context->handle, CURLINFO_RESPONSE_CODE, &status);
    const bool interim = status >= 100 && status < 200;
    const bool followed = status >= 300 && status < 400 && transfer.head_has_location &&
                          transfer.request->follow_redirects;
    if (!interim && !followed && transfer.request->on_head && !transfer.request->on_head(status)) {
      transfer.response.status = status;
      transfer.stopped_at_head = true;
      return 0;  // curl ends the transfer with a write error
    }
  }
  return bytes;
}

}  // namespace

void set_extra_ca_file(std::string path) {
  std::lock_guard lock(ca_mutex);
  extra_ca_file = std::move(path);
}

std::expected<Response, std::string> perform(const Request& request) {
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(std::string("could not create an HTTP client"));
  CURL* curl = handle.get();

  Transfer transfer{&request, {}, std::nullopt};
  WriteContext context{&transfer, curl};
  char error_text[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const auto& [name, value] : request.headers) {
    // A line break in a header would end it early and let the rest pose as headers of its own.
    if ((name + value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return std::unexpected("invalid value of the HTTP header " + name);
    }
    std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (!next) return std::unexpected(std::string("out of memory"));
    (void)header_list.release();
    header_list.reset(next);
  }

  const char* protocols = request.https_only ? "https" : "http,https";
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, read_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &context);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (header_list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
  if (request.method == "POST") {
    // curl keeps the pointer until the transfer ends, so it must point into the request
    // itself, never at a temporary copy.
    static const std::string no_body;
    const std::string& body = request.body ? *request.body : no_body;
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (std::string ca = current_ca_file(); !ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());

  CURLcode result = curl_easy_perform(curl);
  if (transfer.stopped_at_head) return std::move(transfer.response);
  if (transfer.over_limit) return std::unexpected(std::string("the answer is larger than allowed"));
  if (transfer.cancelled) return std::unexpected(std::string("the download was cancelled"));
  if (result != CURLE_OK) {
    return std::unexpected(std::string(error_text[0] ? error_text : curl_easy_strerror(result)));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  transfer.response.content_length = transfer.announced ? transfer.announced : announced_length(curl);
  return std::move(transfer.response);
}

}  // namespace fw::http
