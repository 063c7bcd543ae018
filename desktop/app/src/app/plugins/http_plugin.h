// The HTTP plug-in: the interface's own requests.
//   plugin:http|fetch {method, url, headers, body}
//     -> {status, url, headers, body}
// `method` defaults to GET; `headers` is an object of texts or a list of
// [name, value] pairs; `body` (request and answer) is base64. The answer's
// `url` is the final address and its `headers` a list of [name, value] pairs
// in the order received. Any status is an answer; only a request that could
// not be made or was refused is a failure.
//
// Requests go only over HTTPS on port 443 to the maker's API and web hosts
// and their sub-domains, or over plain HTTP to any port of the local machine
// (http/url.h), redirects included.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/command.h"
#include "http/fetch.h"
#include "json/json.h"

namespace qzt::plugins {

struct HttpAnswer {
  int status = 0;
  std::string url;
  std::vector<std::vector<std::string>> headers;
  std::string body;  // base64
};

constexpr auto json_record(json::of<HttpAnswer>) {
  return json::record("HttpAnswer", json::field("status", &HttpAnswer::status),
                      json::field("url", &HttpAnswer::url),
                      json::field("headers", &HttpAnswer::headers),
                      json::field("body", &HttpAnswer::body));
}

// The headers argument: an object of texts or a list of [name, value].
std::expected<http::Headers, std::string> read_header_argument(const nlohmann::json& value);

Answer http_fetch(Job& job, std::optional<std::string> method, std::string url,
                  std::optional<nlohmann::json> headers, std::optional<std::string> body);

}  // namespace qzt::plugins
