// Fixed values of the program's window shell: the URL scheme of the embedded
// interface, its content security policy and the window `main`.
#pragma once

#include "app/platform/shell.h"

namespace qzt::platform {

// Pages load from qzt://localhost/.
inline constexpr char kScheme[] = "qzt";

// Sent with every embedded file. Everything comes from the app itself, except:
// connections also to data:, blob:, any https: or ws: address and plain HTTP to
// any local port; images also from data:, blob: and https:; inline styles;
// fonts also from data:. Scripts only from the app (no inline script).
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; "
    "connect-src 'self' data: blob: https: ws: http://localhost:* http://127.0.0.1:*; "
    "img-src 'self' data: blob: https:; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; "
    "script-src 'self'";

inline constexpr char kMainWindowLabel[] = "main";

// The window the shell opens at start-up.
inline WindowSpec main_window_spec() {
  return WindowSpec{.label = kMainWindowLabel,
                    .route = "index.html",
                    .title = "QZT Desktop",
                    .width = 1366,
                    .height = 820,
                    .min_width = 1100,
                    .min_height = 680};
}

}  // namespace qzt::platform
