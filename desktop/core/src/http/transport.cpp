/*
 * Wraps the libcurl calls made around a transfer. A caller sets the shared options on a handle,
 * then the method and body, and collects header lines in a HeaderLines, which must live until the
 * transfer ends because libcurl does not copy the list. As the answer arrives, BodyCap judges each
 * piece, and a failure is put into words at the end. A refused option comes back as false, while a
 * header line that cannot be allocated ends the process.
 */
#include "http/transport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qzt::http {

void init_http() {
  static std::once_flag once;
  // A thread that arrives during the first call waits here until it is done, so none goes on with
  // libcurl half set up.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fprintf(stderr, "HTTP client builds with static settings\n");
      std::abort();
    }
  });
}

void HeaderLines::add(std::string_view name, std::string_view value) {
  std::string line(name);
  // An empty value gives npos as well. "X-Note" with "" goes in as "X-Note;", since libcurl would
  // drop "X-Note: " altogether.
  if (value.find_first_not_of(" \t") == std::string_view::npos) {
    line += ';';
  } else {
    line += ": ";
    line += value;
  }
  add_line(line);
}

void HeaderLines::add_line(const std::string& line) {
  curl_slist* head = curl_slist_append(list_.get(), line.c_str());
  if (head == nullptr) {
    std::fprintf(stderr, "HTTP client builds with static settings\n");
    std::abort();
  }
  // For a list already begun, append returns the same head; resetting to it would free the list
  // still held.
  if (head != list_.get()) list_.reset(head);  // the first line starts the list
}

bool set_shared_options(CURL* handle, std::chrono::milliseconds connect) {
  bool ok = curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok &= curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok &= curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok &= curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count())) ==
        CURLE_OK;
  return ok;
}

bool set_method(CURL* handle, std::string_view method, const std::string* body, bool typed,
                HeaderLines& headers) {
  // libcurl keeps its own copy of the method's name.
  const std::string name(method);
  if (body == nullptr && method == "GET") {
    return curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
  if (body == nullptr && method == "HEAD") {
    return curl_easy_setopt(handle, CURLOPT_NOBODY, 1L) == CURLE_OK;
  }
  // A DELETE without a body ends here; a POST without one goes on below with size 0.
  if (body == nullptr && method != "POST" && method != "PUT" && method != "PATCH") {
    return curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, name.c_str()) == CURLE_OK;
  }
  const char* data = body != nullptr ? body->data() : "";
  const auto size = static_cast<curl_off_t>(body != nullptr ? body->size() : 0);
  // The explicit size lets a body hold NUL bytes; without it libcurl would measure the data with
  // strlen.
  bool ok = curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, size) == CURLE_OK;
  ok &= curl_easy_setopt(handle, CURLOPT_POSTFIELDS, data) == CURLE_OK;
  if (!typed) headers.add_line("Content-Type:");
  // POSTFIELDS has made this a POST, so for PUT and the like the name is replaced and the body
  // kept.
  if (method != "POST") {
    ok &= curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, name.c_str()) == CURLE_OK;
  }
  return ok;
}

bool BodyCap::admit(std::uint64_t so_far, std::size_t n) {
  if (!looked_) {
    looked_ = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      announced_ = static_cast<std::uint64_t>(length);
    }
  }
  // Subtracting avoids a sum that could wrap, and the first test keeps the difference from going
  // below zero. With a cap of 100 and 90 kept, 10 more pass and 11 are refused.
  if (so_far > max_ || n > max_ - so_far || (announced_ && *announced_ > max_)) {
    too_large_ = true;
    return false;
  }
  return true;
}

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::string transport_error_text(const TransportFailure& failure) {
  // The system can give up on a connection before libcurl's own limit; its errno then tells a
  // time-out from other connection failures.
  if (failure.code == CURLE_OPERATION_TIMEDOUT || failure.os_errno == ETIMEDOUT) {
    return "it took too long to answer";
  }
  switch (failure.code) {
    // Not "no connection": a mistyped address would read as a network down.
    case CURLE_COULDNT_RESOLVE_HOST:
      return "the server's name was not found";
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "no connection";
    default:
      break;
  }
  if (!failure.detail.empty()) return failure.detail;
  return curl_easy_strerror(failure.code);
}

}  // namespace qzt::http
