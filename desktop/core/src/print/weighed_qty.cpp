/*
 * Divides a line's quantity by its unit scale and words the result with the unit.
 */
#include "print/weighed_qty.h"

#include <fmt/format.h>

namespace qzt {

std::optional<std::string> weighed_qty_text(const SaleLine& line) {
  if (!line.unit || !line.unit_scale || *line.unit_scale <= 1) return std::nullopt;
  std::string text =
      fmt::format("{:.3f}", static_cast<double>(line.qty) / static_cast<double>(*line.unit_scale));
  while (text.ends_with('0')) text.pop_back();
  // 10000 at a scale of 1000 goes from "10.000" to "10." and then "10".
  if (text.ends_with('.')) text.pop_back();
  return text + " " + *line.unit;
}

}  // namespace qzt
