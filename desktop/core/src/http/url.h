// Parsed URLs (curl's URL API), the one reader of their parts, and the rules
// of where a request may go. The rules are checked on the parsed form, which
// is also what the request then uses, so the checked host is the host
// connected to.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qzt::http {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// An absolute http or https URL; refused with a reason when it is relative,
// malformed, of another scheme or holds white space or control characters.
std::expected<Url, std::string> parse_url(std::string_view text);

// `reference` (absolute or relative, as a Location header gives it) resolved
// against `base`, with the same refusals as parse_url.
std::expected<Url, std::string> resolve_url(const CURLU* base, std::string_view reference);

// One part of the URL as text (curl_url_get with `flags`), or libcurl's code
// when it has none (CURLUE_NO_USER, CURLUE_NO_PORT, ...).
std::expected<std::string, CURLUcode> url_part(const CURLU* url, CURLUPart which,
                                               unsigned flags = 0);

// The whole URL as text.
std::string url_text(const CURLU* url);
// "https://host:port" of the URL, without user-info, path or query: safe to
// show, since a token may sit in the path or query.
std::string url_origin(const CURLU* url);
// The host in lower case ("[::1]" for an IPv6 address).
std::string url_host(const CURLU* url);
bool same_origin(const CURLU* a, const CURLU* b);

// True for plain http to exactly localhost or 127.0.0.1 (any port): the one
// rule of where plain http may go, for the interface's own requests, the
// updater's downloads and the server address given at sign-in.
bool is_local_http(const CURLU* url);

// Where the interface's own requests may go: https on port 443 to one of
// `hosts` or a sub-domain of one, or is_local_http. Never with a user name
// or password.
std::expected<void, std::string> check_interface_url(const CURLU* url,
                                                     std::span<const std::string> hosts);

// Where update manifests and packages may come from: https (any host), or
// is_local_http (for tests). Never with user-info.
std::expected<void, std::string> check_download_url(const CURLU* url);

}  // namespace qzt::http
