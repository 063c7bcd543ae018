// Sign-in and sign-out. Sign-in checks the server address, asks the server
// for a token and for the current user and business, opens (or creates) the
// user's store, remembers the token and the user for the next start, stores
// the session in the user's store and makes it current. Sign-out forgets the
// token and the user and drops the session; the user's store, its key and
// everything queued in it stay on the computer.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.h"
#include "app/platform/keyring.h"
#include "app/session/session_status.h"

namespace qzt {

class App;
struct AppState;

inline constexpr char kServerAddressText[] =
    "The server address must start with https://, or with http:// for this computer "
    "(localhost or 127.0.0.1)";

// The address typed at sign-in without white space at its ends and without
// any trailing "/"; when nothing is left (or nothing was given),
// api_base_url as it comes.
std::string sign_in_address(AppState& state, const std::optional<std::string>& typed);

// The scheme rule: https without user-info, or plain http to exactly
// localhost or 127.0.0.1 (http::is_local_http) without user-info; never
// with a query or a fragment. The address is parsed the way the API client parses it, so the
// host checked is the host contacted. Fails with kServerAddressText.
std::expected<void, std::string> check_server_address(std::string_view address);

// The whole sign-in, as the command's job runs it: the first failure ends it
// with its text. A login answered 404 names the address tried and, unless
// its path ends with a version ("/v1"), says that the API's address does.
std::expected<SessionStatus, std::string> sign_in(App& app, std::string_view email,
                                                  std::string_view password,
                                                  const std::optional<std::string>& server_url);

// The token into the credential store, then config.json with the address
// and the user; a failed token write leaves config.json alone.
std::expected<void, std::string> save_credentials(platform::Keyring& keyring, AppState& state,
                                                  std::string_view server_url,
                                                  std::string_view user_id, std::string_view token);

// The whole sign-out: deletes the session's token (the keyring entry of its
// token_user_id; a failing credential store is logged and passed over),
// writes config.json without the user, and only when that write worked drops
// the session.
std::expected<void, std::string> clear_session(App& app);

// The commands `sign_in` and `sign_out`.
Answer sign_in_command(Job& job, std::string email, std::string password,
                       std::optional<std::string> server_url);
Answer sign_out_command(Job& job);

}  // namespace qzt
