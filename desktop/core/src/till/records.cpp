/*
 * Converts the line lists of sales and held tickets to and from their stored JSON text, with
 * readers that pass errors on and others that swallow them.
 */
#include "till/records.h"

namespace qzt {

json::Result<std::vector<SaleLine>> read_sale_lines(std::string_view lines_json) {
  return json::read<std::vector<SaleLine>>(lines_json);
}

json::Result<std::vector<CartLineOut>> read_cart_lines_out(std::string_view lines_json) {
  return json::read<std::vector<CartLineOut>>(lines_json);
}

// The error is dropped, so the caller can't tell an unreadable text from a stored `[]`.
std::vector<SaleLine> stored_sale_lines(std::string_view lines_json) {
  return read_sale_lines(lines_json).value_or(std::vector<SaleLine>{});
}

std::vector<CartLineOut> stored_cart_lines_out(std::string_view lines_json) {
  return read_cart_lines_out(lines_json).value_or(std::vector<CartLineOut>{});
}

std::string sale_lines_json(const std::vector<SaleLine>& lines) { return json::write(lines); }

std::string cart_lines_out_json(const std::vector<CartLineOut>& lines) {
  return json::write(lines);
}

}  // namespace qzt
