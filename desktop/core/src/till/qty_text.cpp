#include "till/qty_text.h"

#include <fmt/format.h>

namespace qzt {

std::string sale_line_qty_text(const SaleLine& line) {
  if (!line.unit || !line.unit_scale || *line.unit_scale <= 1) return fmt::format("{}", line.qty);
  const int64_t scale = *line.unit_scale;
  // Whole and part are taken of the magnitude, so a negative quantity does
  // not show its sign twice.
  const uint64_t magnitude =
      line.qty < 0 ? 0 - static_cast<uint64_t>(line.qty) : static_cast<uint64_t>(line.qty);
  const uint64_t whole = magnitude / static_cast<uint64_t>(scale);
  const uint64_t part = magnitude % static_cast<uint64_t>(scale);
  const size_t digits = fmt::formatted_size("{}", scale) - 1;
  std::string fraction = fmt::format("{:0{}}", part, digits);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  const char* sign = line.qty < 0 ? "-" : "";
  if (fraction.empty()) return fmt::format("{}{} {}", sign, whole, *line.unit);
  return fmt::format("{}{}.{} {}", sign, whole, fraction, *line.unit);
}

}  // namespace qzt
