#include "fw/http.h"

#include <curl/curl.h>

#include <algorithm>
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

// Once per process, before the first handle: libcurl's own set-up is not safe to run twice at once.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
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
  std::uint64_t body_bytes = 0;  // after decoding
  std::uint64_t wire_bytes = 0;  // as they came, reported to on_progress
  bool over_limit = false;
  bool cancelled = false;
  bool not_stored = false;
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

// `prefix` in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

struct WriteContext {
  Transfer* transfer;
  CURL* handle;
};

// The body bytes that came over the wire so far. The announced length counts those, not the
// decoded bytes of an encoded body; curl counts them before it decodes a chunk, except for a
// chunked body, which announces no length and whose decoded count stands in for them.
std::uint64_t wire_bytes(const Transfer& transfer, CURL* handle) {
  if (!transfer.announced) return transfer.body_bytes;
  curl_off_t counted = 0;
  if (curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &counted) != CURLE_OK || counted < 0) return transfer.wire_bytes;
  return std::max(transfer.wire_bytes, static_cast<std::uint64_t>(counted));
}

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* context = static_cast<WriteContext*>(user);
  Transfer& transfer = *context->transfer;
  const Request& request = *transfer.request;
  const std::size_t bytes = size * count;
  if (!transfer.announced) transfer.announced = announced_length(context->handle);
  const std::uint64_t limit = request.max_body_bytes;
  if ((transfer.announced && *transfer.announced > limit) || transfer.body_bytes + bytes > limit) {
    transfer.over_limit = true;
    return 0;  // curl ends the transfer with a write error
  }
  transfer.body_bytes += bytes;
  if (request.on_body) {
    if (!request.on_body(std::string_view(data, bytes))) {
      transfer.not_stored = true;
      return 0;
    }
  } else {
    transfer.response.body.append(data, bytes);
  }
  transfer.wire_bytes = wire_bytes(transfer, context->handle);
  if (request.on_progress && !request.on_progress(transfer.wire_bytes, transfer.announced)) {
    transfer.cancelled = true;
    return 0;
  }
  return bytes;
}

bool names_header(const Request& request, std::string_view wanted) {
  return std::ranges::any_of(request.headers, [&](const auto& header) {
    return header.first.size() == wanted.size() && starts_with_ignoring_case(header.first, wanted);
  });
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
  if (!curl_ready()) return std::unexpected(std::string("the HTTP library could not be initialised"));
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
  // "Name:" with nothing after it keeps libcurl from sending its own header of that name.
  for (std::string_view name : {"Accept", "Accept-Encoding", "Expect"}) {
    if (names_header(request, name)) continue;
    std::string line = std::string(name) + ":";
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
  // Decodes what a server or a proxy encodes although nothing asked for it; the header this
  // would send is suppressed above unless the caller names one.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (request.low_speed_time.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed_bytes));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
  }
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
  if (transfer.not_stored) return std::unexpected(std::string("the answer could not be stored"));
  if (result != CURLE_OK) {
    return std::unexpected(std::string(error_text[0] ? error_text : curl_easy_strerror(result)));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  transfer.response.content_length = transfer.announced ? transfer.announced : announced_length(curl);
  return std::move(transfer.response);
}

}  // namespace fw::http
