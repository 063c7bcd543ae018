#include "app/session/sign_in.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <utility>

#include "api/account_calls.h"
#include "api/client.h"
#include "app/app.h"
#include "app/session/credentials.h"
#include "app/state.h"
#include "http/url.h"
#include "log.h"
#include "stored_session.h"
#include "text/unicode.h"

namespace qzt {

namespace {

// Plain http only to this computer, written as the host itself: the
// address goes on after it with nothing, a port or a path.
bool local_http_prefix(std::string_view address) {
  for (std::string_view origin : {"http://localhost", "http://127.0.0.1"}) {
    if (!address.starts_with(origin)) continue;
    std::string_view rest = address.substr(origin.size());
    if (rest.empty() || rest.front() == ':' || rest.front() == '/') return true;
  }
  return false;
}

bool allowed_address(std::string_view address) {
  const bool https = address.starts_with("https://");
  if (!https && !local_http_prefix(address)) return false;
  // Control characters, spaces and NUL would make the parsed address differ
  // from the text. A query or a fragment would take the request paths, which
  // are appended to the address, away from the server's API.
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7F || c == '?' || c == '#') return false;
  }
  http::Url url(curl_url());
  if (!url) return false;
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK) {
    return false;
  }
  auto scheme = http::url_part(url.get(), CURLUPART_SCHEME);
  if (!scheme || *scheme != (https ? "https" : "http")) return false;
  // User-info of any kind (a name, a password, login options) is refused:
  // with it, "http://127.0.0.1:80@elsewhere" names another host.
  auto absent = [&](CURLUPart part, CURLUcode none) {
    auto found = http::url_part(url.get(), part);
    return !found && found.error() == none;
  };
  if (!absent(CURLUPART_USER, CURLUE_NO_USER) || !absent(CURLUPART_PASSWORD, CURLUE_NO_PASSWORD) ||
      !absent(CURLUPART_OPTIONS, CURLUE_NO_OPTIONS)) {
    return false;
  }
  auto host = http::url_part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return false;
  return https || http::is_local_http(url.get());
}

// Whether the address's path ends with a version: "v" and digits.
bool ends_with_version(std::string_view address) {
  const std::size_t scheme = address.find("://");
  const std::size_t path = address.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (path == std::string_view::npos) return false;
  const std::string_view last = address.substr(address.rfind('/') + 1);
  return last.size() > 1 && last[0] == 'v' &&
         last.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

// A login the server does not know, mostly an address without the API's
// version: the text names the address and, unless it ends with a version,
// says what the API's address ends with.
std::string login_failure_text(const api::ApiError& error, std::string_view address) {
  std::string text = api::api_error_text(error);
  if (error.kind != api::ApiError::Kind::Http || error.status != 404) return text;
  if (ends_with_version(address)) return fmt::format("{} (tried {})", text, address);
  return fmt::format("{} (tried {}): the API's address ends with its version (\u2026/v1)", text,
                     address);
}

}  // namespace

std::string sign_in_address(AppState& state, const std::optional<std::string>& typed) {
  if (typed) {
    std::string_view address = trim_white_space(*typed);
    while (address.ends_with('/')) address.remove_suffix(1);
    if (!address.empty()) return std::string(address);
  }
  return api_base_url(state);
}

std::expected<void, std::string> check_server_address(std::string_view address) {
  if (!allowed_address(address)) return std::unexpected(std::string(kServerAddressText));
  return {};
}

std::expected<void, std::string> save_credentials(platform::Keyring& keyring, AppState& state,
                                                  std::string_view server_url,
                                                  std::string_view user_id,
                                                  std::string_view token) {
  if (auto saved = keyring_set(keyring, token_account(user_id), token); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return write_config(state.data_dir, Config{std::string(server_url), std::string(user_id)});
}

std::expected<SessionStatus, std::string> sign_in(App& app, std::string_view email,
                                                  std::string_view password,
                                                  const std::optional<std::string>& server_url) {
  AppState& state = app.state();
  const std::string address = sign_in_address(state, server_url);
  if (auto allowed = check_server_address(address); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  auto signed_in = api::login(api::new_api_client(address, std::nullopt), email, password);
  if (!signed_in) return std::unexpected(login_failure_text(signed_in.error(), address));
  std::string token = std::move(signed_in->access_token);
  // The user of /auth/me is the one signed in; LoginOut's user is not used.
  auto me = api::get_me(api::new_api_client(address, token));
  if (!me) return std::unexpected(api::api_error_text(me.error()));
  const std::string user_id = me->user.id;
  auto db = open_user_store(app.keyring(), state.data_dir, user_id);
  if (!db) return std::unexpected(std::move(db.error()));
  // On failure the store closes here, when `db` goes.
  if (auto saved = save_credentials(app.keyring(), state, address, user_id, token); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  store_session_json(*db, *me);
  set_session(state, CurrentSession(address, std::move(me->user), std::move(token),
                                    std::move(me->active_business), std::move(*db)));
  return session_status(state);
}

std::expected<void, std::string> clear_session(App& app) {
  AppState& state = app.state();
  if (std::optional<CurrentSession> copy = current_session(state)) {
    // An entry that cannot be formed or is already gone holds no token; a
    // store that fails keeps it, and the sign-out goes on.
    auto removed = app.keyring().remove(token_account(copy->token_user_id));
    if (!removed && removed.error().kind == platform::KeyringError::Kind::Failure) {
      logger()->warn("sign-out: the token stays in the credential store: {}",
                     removed.error().reason);
    }
  }
  Config config = read_config(state.data_dir);
  config.user_id.reset();
  if (auto written = write_config(state.data_dir, config); !written) {
    return std::unexpected(std::move(written.error()));
  }
  set_session(state, std::nullopt);
  return {};
}

Answer sign_in_command(Job& job, std::string email, std::string password,
                       std::optional<std::string> server_url) {
  auto status = sign_in(job.app(), email, password, server_url);
  if (!status) return failure(std::move(status.error()));
  return json::write(*status);
}

Answer sign_out_command(Job& job) {
  if (auto cleared = clear_session(job.app()); !cleared) return failure(std::move(cleared.error()));
  return null_answer();
}

}  // namespace qzt
