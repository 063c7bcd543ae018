// The page side of the command bridge, injected at document start into the
// app's own pages:
//   window.__QZT__.invoke(command, args) -> Promise of the answer (JSON value)
//     or a rejection whose Error message is the failure text;
//   window.__QZT__.listen(event, callback) -> function that stops listening;
//     callback({event, payload}) for every event the native side sends.
// The native side sends a call's answer as the text of a rejection that
// starts with kAnswerMark, followed by the answer's JSON text; the script
// resolves the call with its value. Any other rejection is the call's failure.
#pragma once

#include <string_view>

namespace qzt::platform {
extern const char kBridgeScript[];
inline constexpr std::string_view kAnswerMark = "\x01";
}  // namespace qzt::platform
