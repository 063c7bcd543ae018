/*
 * Parses addresses with libcurl's URL API and decides from the parsed parts where a request may
 * go. Text passes a character check, then libcurl's parser, then a check of scheme and host, so a
 * Url handed out by parsing or resolving is http or https and names a host. The two check
 * functions apply narrower rules to such a handle. All parts are read through url_part, whose
 * error for an absent part counts as unequal in comparisons and as empty text elsewhere.
 */
#include "http/url.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "text/unicode.h"

namespace qzt::http {

std::expected<std::string, CURLUcode> url_part(const CURLU* url, CURLUPart which, unsigned flags) {
  char* text = nullptr;
  // This libcurl takes the handle as not const, though it only reads it.
  const CURLUcode rc = curl_url_get(const_cast<CURLU*>(url), which, &text, flags);
  if (rc != CURLUE_OK) return std::unexpected(rc);
  if (text == nullptr) return std::unexpected(CURLUE_UNKNOWN_PART);
  // libcurl allocated the text, so it is copied and then released with curl_free, not free or
  // delete.
  std::string out = text;
  curl_free(text);
  return out;
}

namespace {

// Refuses what curl would pass on or encode: bytes below 0x21 and DEL.
std::expected<void, std::string> plain_text(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) {
      return std::unexpected("the address holds white space or a control character");
    }
  }
  // The loop lets bytes from 0x80 up pass, so the encoding needs its own test.
  if (!is_valid_utf8(text)) return std::unexpected("the address is not valid UTF-8");
  return {};
}

std::expected<void, std::string> web_scheme(const CURLU* url) {
  auto scheme = url_part(url, CURLUPART_SCHEME);
  if (!scheme || (*scheme != "https" && *scheme != "http")) {
    return std::unexpected("only http and https addresses are allowed");
  }
  auto host = url_part(url, CURLUPART_HOST);
  if (!host || host->empty()) return std::unexpected("the address has no host");
  return {};
}

std::expected<void, std::string> no_user_info(const CURLU* url) {
  // Presence alone refuses the address: a part that is found counts even if its text is empty.
  if (url_part(url, CURLUPART_USER) || url_part(url, CURLUPART_PASSWORD) ||
      url_part(url, CURLUPART_OPTIONS)) {
    return std::unexpected("an address may not carry a user name or password");
  }
  return {};
}

bool is_https(const CURLU* url) { return url_part(url, CURLUPART_SCHEME) == "https"; }

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view text) {
  if (auto ok = plain_text(text); !ok) return std::unexpected(ok.error());
  Url url(curl_url());
  if (!url) std::abort();
  // With flags 0 libcurl guesses no scheme, so a bare host name is refused. The copy supplies the
  // closing NUL, and plain_text has already refused any NUL inside the text.
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
    return std::unexpected("not a valid absolute address");
  }
  if (auto ok = web_scheme(url.get()); !ok) return std::unexpected(ok.error());
  return url;
}

std::expected<Url, std::string> resolve_url(const CURLU* base, std::string_view reference) {
  if (auto ok = plain_text(reference); !ok) return std::unexpected(ok.error());
  // The copy keeps the base unchanged. With a base path of /x/y, the reference "z" gives /x/z; an
  // absolute reference may replace scheme and host too, which is why web_scheme runs again.
  Url url(curl_url_dup(const_cast<CURLU*>(base)));
  if (!url) std::abort();
  // Setting a URL on a handle that holds one resolves it as a reference.
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(reference).c_str(), 0) != CURLUE_OK) {
    return std::unexpected("the redirect names no valid address");
  }
  if (auto ok = web_scheme(url.get()); !ok) return std::unexpected(ok.error());
  return url;
}

std::string url_text(const CURLU* url) { return url_part(url, CURLUPART_URL).value_or(""); }

std::string url_host(const CURLU* url) {
  return ascii_lower(url_part(url, CURLUPART_HOST).value_or(""));
}

std::string url_origin(const CURLU* url) {
  std::string scheme = url_part(url, CURLUPART_SCHEME).value_or("");
  // The flag fills in the scheme's usual port when none is written, so an https address with port
  // 443 spelled out and one without it have the same origin.
  std::string port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  return fmt::format("{}://{}:{}", scheme, url_host(url), port);
}

bool same_origin(const CURLU* a, const CURLU* b) { return url_origin(a) == url_origin(b); }

bool is_local_http(const CURLU* url) {
  if (url_part(url, CURLUPART_SCHEME) != "http") return false;
  const std::string host = url_host(url);
  // Whole names are compared, so a longer name that merely begins with "localhost" does not count
  // as local.
  return host == "localhost" || host == "127.0.0.1";
}

std::expected<void, std::string> check_interface_url(const CURLU* url,
                                                     std::span<const std::string> hosts) {
  if (auto ok = no_user_info(url); !ok) return ok;
  // This comes before the https test, which would refuse plain http, but after the user-info test,
  // which therefore holds for local addresses too.
  if (is_local_http(url)) return {};
  if (!is_https(url)) {
    return std::unexpected("plain http is allowed only to this computer (localhost)");
  }
  const std::string host = url_host(url);
  bool listed = false;
  for (const std::string& allowed : hosts) {
    std::string h = ascii_lower(allowed);
    // An empty entry is a suffix of every host and would match one that ends in a dot.
    if (h.empty()) continue;
    // A sub-domain needs a dot just before the suffix. For the entry "shop.test" (9 characters),
    // "api.shop.test" (13) has its dot at index 3 and matches, while "myshop.test" (11) has "y" at
    // index 1 and does not. The size test keeps the index from wrapping.
    if (host == h ||
        (host.size() > h.size() && host.ends_with(h) && host[host.size() - h.size() - 1] == '.')) {
      listed = true;
    }
  }
  // A listed host is still refused on any port but 443.
  if (!listed || url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT) != "443") {
    return std::unexpected(fmt::format("requests may not go to {}", url_origin(url)));
  }
  return {};
}

std::expected<void, std::string> check_download_url(const CURLU* url) {
  if (auto ok = no_user_info(url); !ok) return ok;
  // Unlike the interface's rule, this one has neither a host list nor a port limit for https.
  if (is_https(url) || is_local_http(url)) return {};
  return std::unexpected("updates are downloaded only over https");
}

}  // namespace qzt::http
