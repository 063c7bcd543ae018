// The page side of the command bridge, injected at document start into the
// app's own pages:
//   window.__QZT__.invoke(command, args) -> Promise of the answer (JSON value)
//     or a rejection whose Error message is the failure text;
//   window.__QZT__.listen(event, callback) -> function that stops listening;
//     callback({event, payload}) for every event the native side sends.
#pragma once

namespace qzt::platform {
extern const char kBridgeScript[];
}  // namespace qzt::platform
