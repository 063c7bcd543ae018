/*
 * Writes JSON values as text at the end of a string the caller owns. value() walks the tree with
 * its own stack and calls the smaller methods in document order. These share first_, which tells
 * whether a comma is due, and depth_ with indent_, which set the line breaks; an indent of 0 gives
 * compact text.
 */
#include <charconv>

#include "json/json.h"
#include "text/unicode.h"

namespace qzt::json {
namespace detail {

namespace {

// 0: written as it is; 1: needs an escape; 2: start of a multi-byte sequence.
constexpr std::array<uint8_t, 256> kByteClass = [] {
  // Bytes not set below stay 0, so plain ASCII, 0x7F included, is written unchanged.
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 1;
  table['"'] = 1;
  table['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) table[c] = 2;
  return table;
}();

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(escape, 6);
}

}  // namespace

void Writer::integer(int64_t v) {
  // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room and
  // its error code is not looked at.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  out_.append(buffer, end);
}

void Writer::unsigned_integer(uint64_t v) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  out_.append(buffer, end);
}

// nlohmann's shortest round-trip form; a whole number keeps its ".0", so it
// reads back as a floating-point number.
void Writer::real(double v) { out_ += nlohmann::json(v).dump(); }

// Copies unchanged bytes in whole runs instead of one by one. For a"b it appends a, then the
// escaped quote, and the last append after the loop brings b.
void Writer::string(std::string_view v) {
  out_ += '"';
  const char* p = v.data();
  const char* end = p + v.size();
  const char* run = p;  // start of the bytes not yet appended
  while (p < end) {
    uint8_t kind = kByteClass[static_cast<unsigned char>(*p)];
    if (kind == 0) {
      ++p;
      continue;
    }
    if (kind == 2) {
      Utf8Char c = decode_utf8_char(std::string_view(p, static_cast<std::size_t>(end - p)));
      if (!c.valid) {
        out_.append(run, p);
        // The UTF-8 bytes of U+FFFD stand in for the invalid sequence, so the output stays valid
        // UTF-8. A valid sequence just stays part of the run.
        out_ += "\xEF\xBF\xBD";
        run = p + c.length;
      }
      p += c.length;
      continue;
    }
    out_.append(run, p);
    append_escape(out_, static_cast<unsigned char>(*p));
    run = ++p;
  }
  out_.append(run, p);
  out_ += '"';
}

void Writer::newline(int depth) {
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth * indent_), ' ');
}

void Writer::key(std::string_view name) {
  if (!first_) out_ += ',';
  if (indent_ > 0) newline(depth_);
  string(name);
  out_ += indent_ > 0 ? ": " : ":";
  first_ = false;
}

void Writer::element() {
  if (!first_) out_ += ',';
  if (indent_ > 0) newline(depth_);
  first_ = false;
}

void Writer::close(char bracket) {
  --depth_;
  // With first_ still true the container had no members, so its brackets stay together on one
  // line.
  if (indent_ > 0 && !first_) newline(depth_);
  out_ += bracket;
  // The container just closed counts as a value of the one around it, so the next key or element
  // there gets its comma.
  first_ = false;
}

// Without recursion, so that a deeply nested value cannot exhaust the stack.
void Writer::value(const nlohmann::json& root) {
  using Type = nlohmann::json::value_t;
  // One open container and the place of its next child: member serves objects, index serves
  // arrays.
  struct Level {
    const nlohmann::json* container;
    nlohmann::json::object_t::const_iterator member;
    std::size_t index;
  };
  std::vector<Level> levels;
  const nlohmann::json* v = &root;
  while (true) {
    switch (v->type()) {
      case Type::null:
      case Type::discarded:
        null();
        break;
      case Type::boolean:
        boolean(v->get<bool>());
        break;
      case Type::number_integer:
        integer(v->get<int64_t>());
        break;
      case Type::number_unsigned:
        unsigned_integer(v->get<uint64_t>());
        break;
      case Type::number_float:
        // nlohmann's dump writes NaN and the infinities as null, since JSON has no form for them.
        real(v->get<double>());
        break;
      case Type::string:
        string(v->get_ref<const std::string&>());
        break;
      case Type::binary:
        null();
        break;
      case Type::object:
        begin_object();
        levels.push_back({v, v->get_ref<const nlohmann::json::object_t&>().begin(), 0});
        break;
      case Type::array:
        begin_array();
        levels.push_back({v, {}, 0});
        break;
    }
    // Find the next value to write, closing every finished container.
    v = nullptr;
    // After a scalar this moves on to its next sibling or closes upwards; after an opening bracket
    // it takes the first child. For {"a":[1]} the 1 is written, then the array and the object are
    // both closed here and the stack is empty.
    while (!levels.empty() && v == nullptr) {
      // Fetched anew on each turn, because a push or pop on the vector can leave an older
      // reference dangling.
      Level& level = levels.back();
      if (level.container->is_object()) {
        const auto& object = level.container->get_ref<const nlohmann::json::object_t&>();
        if (level.member == object.end()) {
          end_object();
          levels.pop_back();
          continue;
        }
        key(level.member->first);
        v = &level.member->second;
        // Moved on before the child is written, so that the walk continues with the next member
        // when it returns to this level.
        ++level.member;
      } else {
        const auto& array = level.container->get_ref<const nlohmann::json::array_t&>();
        if (level.index == array.size()) {
          end_array();
          levels.pop_back();
          continue;
        }
        element();
        v = &array[level.index++];
      }
    }
    // No open container is left, so the root is complete; a scalar root ends here after the first
    // turn.
    if (v == nullptr) return;
  }
}

}  // namespace detail

std::string write_value(const nlohmann::json& value) {
  std::string out;
  detail::Writer writer(out);
  writer.value(value);
  return out;
}

}  // namespace qzt::json
