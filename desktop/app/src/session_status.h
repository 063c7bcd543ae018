// The event `session`: tells every window that the session changed.
#pragma once

namespace qzt {

class App;

// Sends the event `session` to every window with the session status built
// at the moment of sending; never fails.
void emit_session(App& app);

}  // namespace qzt
