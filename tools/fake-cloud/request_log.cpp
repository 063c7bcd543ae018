/*
 * Builds the printed line for one request and its reply. Method, path and idempotency key come
 * from the client, so each goes through terminal_text before it joins the line. No state is kept
 * between calls, so serving threads may call in at once; keeping printed lines apart is the
 * caller's job.
 */
#include "request_log.h"

#include <fmt/format.h>

#include <ctime>

#include "text/unicode.h"

namespace qzt::fake {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string terminal_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    // An invalid byte must also give a length of at least 1, or the loop would not end.
    const Utf8Char c = decode_utf8_char(bytes);
    const std::size_t length = c.length;
    if (!c.valid || is_control(c.code_point)) {
      // Each byte on its own: a C1 control is two bytes in UTF-8.
      for (std::size_t i = 0; i < length; ++i) {
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(bytes[i]));
      }
    } else if (c.code_point == '\\') {
      // Doubled, so a sent backslash cannot pass for the start of an escape written above.
      out += "\\\\";
    } else {
      out.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
  return out;
}

std::string request_log_line(const Request& request, const Reply& reply,
                             std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char time[16];
  std::strftime(time, sizeof time, "%H:%M:%S", &local);
  // Without a "?" find() gives npos, and substr() then takes the whole target.
  const std::string_view target = request.target;
  std::string line = fmt::format("{}.{:03} {} {}", time, millis, terminal_text(request.method),
                                 terminal_text(target.substr(0, target.find('?'))));
  if (auto key = request.header("Idempotency-Key")) {
    line += " Idempotency-Key " + terminal_text(*key);
  }
  // Checked before the status, which stays at its default of 200 in a reply that only hangs up.
  if (reply.hang_up) return line + " -> no answer, connection closed\n";
  if (reply.raw) return line + " -> raw bytes, connection closed\n";
  return line + fmt::format(" -> {}\n", reply.status);
}

}  // namespace qzt::fake
