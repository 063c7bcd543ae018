/*
 * Makes one HTTP request for the interface and packs the response as JSON. `http_fetch` reads the
 * arguments first, so that malformed headers or a bad body end the call before anything is sent.
 * It then takes the limits and the permitted hosts from the plug-in settings and gives
 * `http::fetch` a check to apply to addresses.
 */
#include "app/plugins/http_plugin.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/plugins/plugin_host.h"
#include "build_config.h"
#include "text/base64.h"

namespace qzt::plugins {

// {"A": "b"} and [["A", "b"]] give the same result; the list can also repeat a name. One bad item
// fails the whole argument.
std::expected<http::Headers, std::string> read_header_argument(const nlohmann::json& value) {
  constexpr char kShape[] = "expected an object of texts or a list of [name, value] texts";
  http::Headers out;
  if (value.is_object()) {
    for (const auto& [name, text] : value.items()) {
      if (!text.is_string()) return std::unexpected(kShape);
      out.push_back({name, text.get<std::string>()});
    }
    return out;
  }
  if (!value.is_array()) return std::unexpected(kShape);
  for (const auto& pair : value) {
    // The size is tested before the items are read, as indexing a constant JSON array past its end
    // is undefined.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return std::unexpected(kShape);
    }
    out.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
  }
  return out;
}

Answer http_fetch(Job& job, std::optional<std::string> method, std::string url,
                  std::optional<nlohmann::json> headers, std::optional<std::string> body) {
  http::Request request;
  request.method = method.value_or("GET");
  request.url = std::move(url);
  if (headers) {
    auto list = read_header_argument(*headers);
    if (!list) return failure(detail::argument_error(job.command(), "headers", list.error()));
    request.headers = std::move(*list);
  }
  if (body) {
    auto bytes = base64_decode(*body);
    if (!bytes) return failure(detail::argument_error(job.command(), "body", "expected base64"));
    request.body = std::move(*bytes);
  }
  const PluginSettings& settings = host_of(job.app()).settings();
  http::Limits limits;
  limits.connect = settings.http_connect;
  limits.whole = settings.http_whole;
  limits.max_body = settings.http_max_body;
  limits.user_agent = fmt::format("QZT-Desktop/{}", build::kVersion);
  const std::vector<std::string>& hosts = settings.https_hosts;
  // `hosts` is only borrowed by the check, from settings that the plug-in host keeps.
  auto response = http::fetch(
      request, [&hosts](const CURLU* u) { return http::check_interface_url(u, hosts); }, limits);
  if (!response) {
    const char* what =
        response.error().kind == http::FetchError::Kind::Refused ? "refused" : "failed";
    return failure(fmt::format("HTTP request {}: {}", what, response.error().message));
  }
  HttpAnswer answer;
  answer.status = response->status;
  answer.url = std::move(response->url);
  for (auto& h : response->headers)
    answer.headers.push_back({std::move(h.name), std::move(h.value)});
  // Encoded because a body may hold any bytes, which a JSON text can't.
  answer.body = base64_encode(response->body);
  return json::write(answer);
}

}  // namespace qzt::plugins
