/*
 * Holds the queue name rule and applies it to listings, so a listed name also passes when
 * printing.
 */
#include "print/queues.h"

#include "text/unicode.h"

namespace qzt {

namespace {

constexpr std::size_t kMaxQueueNameBytes = 127;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool valid_queue_name(std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty() || trimmed.size() > kMaxQueueNameBytes) return false;
  // Checked on code points, not bytes: the letter U+00C5 is C3 85 in UTF-8, and its second byte
  // alone would look like a control character.
  for (char32_t c : decode_utf8(trimmed)) {
    if (is_control(c)) return false;
  }
  return true;
}

std::vector<std::string> list_printer_queues(PrintQueues& queues) {
  std::vector<std::string> names;
  auto listed = queues.list();
  if (!listed) return names;
  for (const std::string& name : *listed) {
    if (valid_queue_name(name)) names.emplace_back(trim_white_space(name));
  }
  return names;
}

}  // namespace qzt
