/*
 * Reads JSON straight into C++ targets, driven by parse events that come from nlohmann's parser
 * (text or blocks) or from a walk over a parsed value. A stack of frames holds the open
 * containers: value_start asks the top frame for the codec and target of the next value, the codec
 * stores a scalar or pushes a frame, and close_event checks the frame and pops it. Tagged objects
 * are recorded first and replayed once their tag is known. The first fault is kept in error_, and
 * the false that handlers return stops the events.
 */
#include <fmt/format.h>

#include <bit>
#include <iterator>

#include "json/json.h"
#include "json/text_blocks.h"

namespace qzt::json {
namespace detail {

namespace {

// Containers that may be open at once: the 128th opens, the 129th is a fault. walk calls itself
// once per level and a replay can run inside another replay, so this limit also bounds the call
// stack.
constexpr int kMaxDepth = 128;

using Kind = Frame::Kind;

// Hands the text to nlohmann's lexer one byte at a time and tells the reader
// how far it has got, so that faults found between tokens carry a position.
// One virtual space follows the text: a number is only known to end when the
// byte after it is read, so with it the lexer always reads exactly one byte
// past a number, and the reader can tell where the number ended.
class TextIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  TextIterator() = default;
  // Copies share the read pointer, so the reader's count follows whichever copy the lexer moves.
  TextIterator(const char* data, std::size_t size, std::size_t index, std::size_t* read)
      : data_(data), size_(size), index_(index), read_(read) {}

  char operator*() const { return index_ < size_ ? data_[index_] : ' '; }
  // The index goes one past the text once the virtual space is read: for 5 bytes of text the count
  // ends at 6, which equals the end iterator.
  TextIterator& operator++() {
    *read_ = ++index_;
    return *this;
  }
  TextIterator operator++(int) {
    TextIterator before = *this;
    ++*this;
    return before;
  }
  // Compares the index alone, so both iterators must belong to the same text.
  bool operator==(const TextIterator& other) const { return index_ == other.index_; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t index_ = 0;
  std::size_t* read_ = nullptr;
};

// The same over text in blocks: each block before the one before the block
// being read is freed as the lexer enters a new block.
class BlockIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  BlockIterator() = default;
  // At the first byte, or (text null) the end, one past the virtual space.
  BlockIterator(TextBlocks* text, std::size_t index, std::size_t* read)
      : text_(text), index_(index), read_(read) {
    // With no blocks, at_ and end_ both stay null, and reading yields the virtual space at once.
    if (text_ != nullptr && text_->block_count() > 0) enter(0);
  }

  char operator*() const { return at_ != end_ ? *at_ : ' '; }
  BlockIterator& operator++() {
    *read_ = ++index_;
    // The next block is entered as soon as the last byte of this one is passed, so a following
    // read finds a byte there. After the last block at_ stays at end_, which is what yields the
    // virtual space. This relies on blocks holding at least one byte: an empty one would leave at_
    // at end_, and the blocks after it would not be entered.
    if (at_ != end_ && ++at_ == end_ && block_ + 1 < text_->block_count()) enter(block_ + 1);
    return *this;
  }
  BlockIterator operator++(int) {
    BlockIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const BlockIterator& other) const { return index_ == other.index_; }

 private:
  void enter(std::size_t block) {
    block_ = block;
    // Entering block 5 keeps block 4. A copy made by post-increment may still point at its last
    // byte, and after a number the reader looks one byte back, which can fall in the block just
    // left. For blocks 0 and 1 there is nothing to free, and block 0 would make the subtraction
    // wrap.
    if (block_ > 1) text_->free_before(block_ - 1);
    const std::string_view bytes = text_->block(block_);
    at_ = bytes.data();
    end_ = bytes.data() + bytes.size();
  }

  TextBlocks* text_ = nullptr;
  std::size_t block_ = 0;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  std::size_t index_ = 0;
  std::size_t* read_ = nullptr;
};

// The four characters that JSON allows between tokens; a form feed, for one, counts as a trailing
// character.
bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "at line L column C" of the last byte of the first `consumed` bytes.
std::string place_in(std::string_view text, std::size_t consumed) {
  // The caller keeps `consumed` within the text. Columns count bytes, not characters, so a
  // two-byte letter moves the column by two.
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, consumed - line_start);
}

// The unexpected thing in a type fault, never with a string's content. A
// parsed value is a command argument that the user may have typed (a PIN or
// a password sent as a number), so its numbers are not shown either.
void describe(std::string& out, const Scalar& v, bool show_numbers) {
  switch (v.kind) {
    case Scalar::Kind::Null:
      out += "null";
      break;
    case Scalar::Kind::Boolean:
      out += v.boolean ? "boolean `true`" : "boolean `false`";
      break;
    case Scalar::Kind::Integer:
      if (!show_numbers) {
        out += "integer";
      } else {
        fmt::format_to(std::back_inserter(out), "integer `{}`", v.integer);
      }
      break;
    case Scalar::Kind::Unsigned:
      if (!show_numbers) {
        out += "integer";
      } else {
        fmt::format_to(std::back_inserter(out), "integer `{}`", v.unsigned_value);
      }
      break;
    case Scalar::Kind::Float:
      if (!show_numbers) {
        out += "floating point";
        break;
      }
      out += "floating point `";
      // The raw text keeps the spelling of the input, so 1.50 is shown as 1.50 and not as 1.5.
      if (v.raw) {
        out += *v.raw;
      } else {
        out += nlohmann::json(v.real).dump();
      }
      out += '`';
      break;
    case Scalar::Kind::String:
      out += "string";
      break;
  }
}

// Puts `after` between the value and the expectation. With " out of range" it gives, for example,
// "invalid value: integer `300` out of range, expected an integer from 0 to 255".
std::string mismatch(std::string_view what, const Scalar& v, const Codec& expected,
                     bool show_numbers, std::string_view after = {}) {
  std::string reason(what);
  reason += ": ";
  describe(reason, v, show_numbers);
  reason += after;
  reason += ", expected ";
  expected.expected(reason);
  return reason;
}

// A number written without fraction or exponent: the parser hands over as
// floating point only those beyond every 64-bit integer.
bool written_as_integer(std::string_view raw) {
  // True for `-12`; false for `1e5`, `1.0` and a lone minus sign.
  if (raw.starts_with('-')) raw.remove_prefix(1);
  return !raw.empty() && raw.find_first_not_of("0123456789") == std::string_view::npos;
}

// The path of the value being read, from the open records and lists:
// `lines[1].qty`. A list counts its elements from 0; free values, skipped
// values, enums and tagged objects add no step.
std::string value_path(const std::vector<Frame>& stack) {
  std::string out;
  for (const Frame& f : stack) {
    std::string_view name;
    switch (f.kind) {
      case Kind::Record:
        // The field is -1 after an unknown key and for faults of the whole record, which then add
        // no step.
        if (f.field >= 0) name = static_cast<const RecordInfo*>(f.info)->fields[f.field].name;
        break;
      case Kind::Positional:
        // value_start moves the index on before the value is read, so index 3 means that fields[2]
        // is being read. Index 0 names no field: nothing has begun, or close_event has cleared it.
        if (f.index > 0) name = static_cast<const RecordInfo*>(f.info)->fields[f.index - 1].name;
        break;
      case Kind::List:  // index: the elements begun
        if (f.index > 0) fmt::format_to(std::back_inserter(out), "[{}]", f.index - 1);
        break;
      default:
        break;
    }
    if (!name.empty()) {
      if (!out.empty()) out += '.';
      out += name;
    }
  }
  return out;
}

// True when the expected thing is an integer of some range.
bool expects_integer(const Codec& expected) {
  // Codecs are compared by the words they use for themselves, so these phrases must stay in step
  // with describe_integer_range. If the wording changed there alone, an integer too large for 64
  // bits would be reported as a wrong type instead of out of range.
  std::string want;
  expected.expected(want);
  return want.starts_with("an integer") || want == "a non-negative integer";
}

// A fault of nlohmann's lexer or parser in plain words. Its own message is
// only looked at up to the point where it would quote the input.
std::string syntax_reason(const std::string& what, bool at_end) {
  std::string_view message(what);
  std::string_view context;
  std::string_view detail;
  // From "syntax error while parsing object key - unexpected ..." this takes the context "object
  // key" and the detail from "unexpected" on. A message of another shape leaves both empty, and
  // the result falls back to a general phrase.
  if (auto start = message.find("syntax error "); start != std::string_view::npos) {
    message.remove_prefix(start + 13);
    auto dash = message.find("- ");
    if (dash != std::string_view::npos) {
      std::string_view head = message.substr(0, dash);
      while (head.ends_with(' ')) head.remove_suffix(1);
      if (head.starts_with("while parsing ")) context = head.substr(14);
      detail = message.substr(dash + 2);
    }
  }
  bool lexer_fault = false;
  // nlohmann quotes the input behind this mark, so the cut keeps string contents out of the
  // reason. The mark also tells a fault inside a token (lexer) from a token in the wrong place
  // (parser).
  if (auto quote = detail.find("; last read: '"); quote != std::string_view::npos) {
    detail = detail.substr(0, quote);
    lexer_fault = true;
  }
  // Tested before the other cases because text that breaks off can fail in the lexer or in the
  // parser, depending on where it stops. An unclosed string is looked for first, since it can lie
  // inside an object or list, whose context would otherwise win.
  if (at_end) {
    if (lexer_fault && detail.find("missing closing quote") != std::string_view::npos) {
      return "EOF while parsing a string";
    }
    // The prefix also covers the contexts "object key" and "object separator".
    if (context.starts_with("object")) return "EOF while parsing an object";
    if (context.starts_with("array")) return "EOF while parsing a list";
    return "EOF while parsing a value";
  }
  if (lexer_fault) {
    if (detail.find("control character") != std::string_view::npos) {
      return "control character (\\u0000-\\u001F) found while parsing a string";
    }
    if (detail.find("surrogate") != std::string_view::npos ||
        detail.find("code point") != std::string_view::npos) {
      return "invalid unicode code point";
    }
    if (detail.find("backslash") != std::string_view::npos ||
        detail.find("\\u' must be") != std::string_view::npos) {
      return "invalid escape";
    }
    if (detail.find("UTF-8") != std::string_view::npos) return "invalid UTF-8 in a string";
    if (detail.starts_with("invalid number")) return "invalid number";
    if (detail.starts_with("invalid literal")) return "expected value";
    if (detail.empty()) return "syntax error";
    return std::string(detail);
  }
  // From here on the token itself was well formed but stood in the wrong place, so the context
  // alone tells what was expected.
  if (context == "object key") return "key must be a string";
  if (context == "object separator") return "expected `:`";
  if (context == "object") return "expected `,` or `}`";
  if (context == "array") return "expected `,` or `]`";
  if (context == "value") return "expected value";
  return detail.empty() ? "syntax error" : std::string(detail);
}

// Replays a parsed value as parse events.
bool walk(Reader& reader, const nlohmann::json& v) {
  using Type = nlohmann::json::value_t;
  // Stops at the first event the reader refuses, as the parser does. A container is announced
  // before its members are visited, so the depth limit ends the recursion before it goes a level
  // too deep.
  switch (v.type()) {
    case Type::null:
      return reader.null();
    case Type::boolean:
      return reader.boolean(v.get<bool>());
    case Type::number_integer:
      return reader.number_integer(v.get<int64_t>());
    case Type::number_unsigned:
      return reader.number_unsigned(v.get<uint64_t>());
    case Type::number_float:
      return reader.number_float(v.get<double>(), v.dump());
    case Type::string: {
      // Copied because the reader may move the text out, and the value walked here is const. Keys
      // are copied below for the same reason.
      std::string text = v.get_ref<const std::string&>();
      return reader.string(text);
    }
    case Type::object: {
      if (!reader.start_object(v.size())) return false;
      for (const auto& [name, member] : v.get_ref<const nlohmann::json::object_t&>()) {
        std::string key = name;
        if (!reader.key(key) || !walk(reader, member)) return false;
      }
      return reader.end_object();
    }
    case Type::array: {
      if (!reader.start_array(v.size())) return false;
      for (const auto& element : v.get_ref<const nlohmann::json::array_t&>()) {
        if (!walk(reader, element)) return false;
      }
      return reader.end_array();
    }
    // An empty value is enough, since the reader refuses binary data without looking at it.
    case Type::binary: {
      nlohmann::json::binary_t bytes;
      return reader.binary(bytes);
    }
    case Type::discarded:
      break;
  }
  return reader.null();
}

// The value of the one key of an enum's object form: null only.
bool unit_scalar(Reader& r, void*, Scalar& v);
// Declared ahead of their bodies because the codec needs their addresses and they need the codec
// to report faults.
bool unit_open(Reader& r, void*, bool object);
void unit_expected(std::string& out) { out += "null"; }
constexpr Codec kUnitCodec{&unit_scalar, &unit_open, &unit_expected};
bool unit_scalar(Reader& r, void*, Scalar& v) {
  // Null writes nothing, since the target is null here: key() has already set the enum from the
  // name, and this value is just checked.
  return v.kind == Scalar::Kind::Null || r.type_error(v, kUnitCodec);
}
bool unit_open(Reader& r, void*, bool object) { return r.type_error_open(object, kUnitCodec); }

}  // namespace

// One name gives `a`, two give `a` or `b`, three give one of `a`, `b`, `c`.
void describe_names(std::string& out, const std::string_view* names, uint32_t count) {
  if (count > 2) out += "one of ";
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) out += count == 2 ? " or " : ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
}

// The bounds have different signs of type so that one pair can hold both -2^63 and 2^64-1. The two
// full 64-bit ranges get a plain phrase; others are written out, as in "an integer from 0 to 255".
// expects_integer depends on all three phrases.
void describe_integer_range(std::string& out, std::intmax_t min, std::uintmax_t max) {
  if (min == std::numeric_limits<int64_t>::min() && max == std::numeric_limits<int64_t>::max()) {
    out += "an integer";
  } else if (min == 0 && max == std::numeric_limits<uint64_t>::max()) {
    out += "a non-negative integer";
  } else {
    fmt::format_to(std::back_inserter(out), "an integer from {} to {}", min, max);
  }
}

// Strings, objects and arrays are named by type alone, so their contents stay out of the message.
// Numbers are quoted whatever the source, unlike in describe, so a caller with a value that must
// not be shown has to see to that itself.
std::string mismatch_reason(std::string_view what, const nlohmann::json& value,
                            std::string_view expected) {
  std::string reason(what);
  reason += ": ";
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      reason += "null";
      break;
    case Type::boolean:
      reason += value.get<bool>() ? "boolean `true`" : "boolean `false`";
      break;
    case Type::number_integer:
    case Type::number_unsigned:
      reason += "integer `" + value.dump() + "`";
      break;
    case Type::number_float:
      reason += "floating point `" + value.dump() + "`";
      break;
    case Type::string:
      reason += "string";
      break;
    case Type::object:
      reason += "object";
      break;
    case Type::array:
      reason += "array";
      break;
    case Type::binary:
      reason += "binary data";
      break;
    case Type::discarded:
      reason += "nothing";
      break;
  }
  reason += ", expected ";
  reason += expected;
  return reason;
}

// Takes every kind of scalar, so it cannot fail. A float keeps its double and loses the spelling
// it had in the text.
bool CodecOf<nlohmann::json>::scalar(Reader&, void* t, Scalar& v) {
  auto& j = *static_cast<nlohmann::json*>(t);
  switch (v.kind) {
    case Scalar::Kind::Null:
      j = nullptr;
      break;
    case Scalar::Kind::Boolean:
      j = v.boolean;
      break;
    case Scalar::Kind::Integer:
      j = v.integer;
      break;
    case Scalar::Kind::Unsigned:
      j = v.unsigned_value;
      break;
    case Scalar::Kind::Float:
      j = v.real;
      break;
    case Scalar::Kind::String:
      // Moves the text out of the event, so whoever holds that string must not need its contents
      // afterwards.
      j = std::move(*v.text);
      break;
  }
  return true;
}

// --- Reader: faults -------------------------------------------------------------

std::size_t Reader::consumed() const {
  // For `12,` the lexer has read 3 bytes when the number arrives, and 2 belong to it. For a lone
  // `12` the extra byte is the virtual space. The test for zero keeps the subtraction from
  // wrapping when values come from a parsed value, where no bytes are counted. The clamp drops the
  // virtual space in the other cases.
  std::size_t n = read_ - (after_number_ && read_ > 0 ? 1 : 0);
  return std::min(n, size_);
}

std::string Reader::place(std::size_t consumed) const {
  if (blocks_ == nullptr) return place_in(text_, consumed);
  const TextBlocks::Place at = blocks_->place(consumed);
  return fmt::format(" at line {} column {}", at.line, at.column);
}

// Read from text, a fault ends with its line and column; read from a parsed
// value (command arguments), with the path of the value at fault below the
// value read, counted from 0: "... at `lines[1].qty`" (nothing at the top).
// A fault of a record or list as a whole (a missing or repeated field, a
// wrong length) names the record: its frame has forgotten its current field.
bool Reader::fail(std::string reason) {
  // The first fault wins: a later one raised while the calls unwind is ignored, because it would
  // be a consequence of the first and carry a worse position. The result is false in both cases,
  // so callers can return it directly.
  if (!error_) {
    // Outside a member of the outermost object, error_member_ is left as it was, so a stale name
    // from an earlier member is not reported.
    if (in_member_) error_member_ = member_;
    if (text_mode_) {
      reason += place(consumed());
    } else if (std::string at = value_path(stack_); !at.empty()) {
      reason += " at `" + at + "`";
    }
    error_ = std::move(reason);
  }
  return false;
}

// A JSON integer beyond 64 bits reaches the reader as floating point: in
// text its digits show it, in a parsed value only its size (no 64-bit
// integer is that large, so 1e20 counts as one there). Where an integer is
// expected it is out of range, not of the wrong type.
bool Reader::type_error(const Scalar& value, const Codec& expected) {
  if (value.kind == Scalar::Kind::Float && expects_integer(expected)) {
    // From text, 18446744073709551616 is beyond and 1e20 is a plain float, because of how they are
    // written. From a parsed value the spelling is gone, so both count.
    const bool beyond = text_mode_ ? value.raw && written_as_integer(*value.raw)
                                   : value.real >= 18446744073709551616.0 ||  // 2^64
                                         value.real <= -9223372036854775808.0;  // -2^63
    if (beyond) {
      std::string reason = "invalid value: integer";
      if (text_mode_) reason += " `" + *value.raw + "`";
      reason += " out of range, expected ";
      expected.expected(reason);
      return fail(std::move(reason));
    }
  }
  return fail(mismatch("invalid type", value, expected, text_mode_));
}

// For a value of the right type that does not fit the target; type_error handles the wrong type.
bool Reader::range_error(const Scalar& value, const Codec& expected) {
  return fail(mismatch("invalid value", value, expected, text_mode_, " out of range"));
}

bool Reader::type_error_open(bool object, const Codec& expected) {
  std::string reason =
      object ? "invalid type: object, expected " : "invalid type: array, expected ";
  expected.expected(reason);
  return fail(std::move(reason));
}

bool Reader::custom_error(std::string reason) { return fail(std::move(reason)); }

// Lists the known names but does not repeat the unknown one, which is input text.
bool Reader::unknown_variant(const std::string_view* names, uint32_t count) {
  std::string reason = "unknown variant, expected ";
  describe_names(reason, names, count);
  return fail(std::move(reason));
}

bool Reader::parse_error(std::size_t position, const std::string&,
                         const nlohmann::json::exception& ex) {
  // A fault the reader found itself stands, since it is more exact than the parser's.
  if (error_) return false;
  if (in_member_) error_member_ = member_;
  // The lexer counts the virtual space and the end of input as read bytes.
  bool at_end = position > size_;
  std::size_t at = std::min(position, size_);
  // 406: a number too large for a double (1e400), which nlohmann refuses.
  error_ = (ex.id == 406 ? std::string("number out of range") : syntax_reason(ex.what(), at_end)) +
           place(at);
  return false;
}

// --- Reader: frames -------------------------------------------------------------

namespace {

void push(std::vector<Frame>& stack, Kind kind, void* target, const void* info) {
  Frame f{};
  f.kind = kind;
  f.target = target;
  f.info = info;
  stack.push_back(f);
}

}  // namespace

// A record can be written as an object, matched by key, or as an array, matched by field order.
// The kind chosen here decides how later events are read and which check applies at the close.
void Reader::push_record(const RecordInfo& info, void* target, bool object) {
  push(stack_, object ? Kind::Record : Kind::Positional, target, &info);
}

void Reader::push_list(const ListInfo& info, void* target) { push(stack_, Kind::List, target, &info); }

void Reader::push_dom(nlohmann::json* target, bool object) {
  push(stack_, object ? Kind::DomObject : Kind::DomArray, target, nullptr);
}

void Reader::push_enum(const EnumInfo& info, void* target) {
  push(stack_, Kind::EnumObject, target, &info);
}

// In an object the tag may follow the members that depend on it, so everything is recorded until
// the object ends. In an array the tag comes first, and no tape is needed.
void Reader::push_tagged(const TaggedInfo& info, void* target, bool object) {
  Frame f{};
  f.kind = object ? Kind::Tape : Kind::TaggedArray;
  f.target = target;
  f.info = &info;
  if (object) {
    // Counts the open containers on the tape, this object included; close_event ends the recording
    // when it gets back to 0.
    f.index = 1;
    tapes_.push_back(std::make_unique<Tape>());
  }
  stack_.push_back(f);
}

void Reader::push_each(const EachInfo& info, void* sink) { push(stack_, Kind::Each, sink, &info); }

void Reader::push_member(const MemberInfo& info, void* sink) { push(stack_, Kind::Member, sink, &info); }

void Reader::push_skip() {
  push(stack_, Kind::Skip, nullptr, nullptr);
  // The skipped container counts itself. Inner ones raise and lower the index, so the frame goes
  // when its own end arrives.
  stack_.back().index = 1;
}

// Passes a finished element to the sink. The element's own frame must be popped first, because the
// Each frame has to be on top here.
void Reader::hand_over() {
  const Frame& f = stack_.back();
  static_cast<const EachInfo*>(f.info)->take(*this, f.target);
}

// The container is first collected as a JSON value, and codec.finish turns it into the real target
// when it closes. The frame therefore carries two targets: `target` is the temporary value and
// `field_target` the final place. The value sits on the heap so that the frame's pointer stays
// valid if custom_values_ grows.
void Reader::push_custom(const Codec& codec, void* target, bool object) {
  auto& value = custom_values_.emplace_back(std::make_unique<nlohmann::json>(
      object ? nlohmann::json::object() : nlohmann::json::array()));
  Frame f{};
  f.kind = object ? Kind::DomObject : Kind::DomArray;
  f.custom = true;
  f.target = value.get();
  f.info = &codec;
  f.field_target = target;
  stack_.push_back(f);
}

// Where the value that starts now goes; codec null: it is skipped.
bool Reader::value_start(const Codec*& codec, void*& target) {
  codec = nullptr;
  target = nullptr;
  if (stack_.empty()) {
    codec = root_codec_;
    target = root_target_;
    return true;
  }
  Frame& f = stack_.back();
  switch (f.kind) {
    case Kind::Record: {
      // After an unknown key the field is -1, so the codec stays null and the value is skipped.
      if (f.field >= 0) {
        const FieldInfo& field = static_cast<const RecordInfo*>(f.info)->fields[f.field];
        codec = field.codec;
        target = field.member(f.target);
      }
      return true;
    }
    case Kind::Positional: {
      const auto& info = *static_cast<const RecordInfo*>(f.info);
      // One element too many does not fail at once; the rest are skipped and counted, so that the
      // fault can give the whole length. With 2 fields and `[1,2,3,4]`, the third element sets the
      // index to 3, the fourth makes it 4, and close_event reports length 4.
      if (f.index == info.count) {
        f.kind = Kind::Overflow;
        f.index = info.count + 1;
        return true;
      }
      const FieldInfo& field = info.fields[f.index++];
      codec = field.codec;
      target = field.member(f.target);
      return true;
    }
    case Kind::Overflow:
      ++f.index;
      return true;
    case Kind::List: {
      const auto& info = *static_cast<const ListInfo*>(f.info);
      // Raised before the element is read, so value_path can show index - 1 for the element in
      // progress.
      ++f.index;
      codec = info.element;
      target = info.emplace(f.target);
      return true;
    }
    case Kind::DomObject:
      codec = &CodecOf<nlohmann::json>::value;
      target = f.slot;
      return true;
    case Kind::DomArray: {
      auto& array = static_cast<nlohmann::json*>(f.target)->get_ref<nlohmann::json::array_t&>();
      codec = &CodecOf<nlohmann::json>::value;
      // The pointer into the array holds long enough, since the next element is appended after
      // this one has closed.
      target = &array.emplace_back();
      return true;
    }
    case Kind::EnumObject:
      codec = &kUnitCodec;
      return true;
    case Kind::Each: {
      const auto& info = *static_cast<const EachInfo*>(f.info);
      ++f.index;
      codec = info.element;
      target = info.slot(f.target);
      return true;
    }
    case Kind::Member:
      // Members other than the wanted one leave the codec null and are skipped.
      if (f.field >= 0) {
        codec = static_cast<const MemberInfo*>(f.info)->codec;
        target = f.target;
      }
      return true;
    case Kind::Skip:
    case Kind::TaggedArray:  // handled by the events themselves
    case Kind::Tape:
      return true;
  }
  return true;
}

// --- Reader: tagged variants ------------------------------------------------------

void Reader::tape_scalar(const Scalar& value) {
  // Strings and number spellings go to a separate list, and the event stores an index into it, so
  // events stay small and plain to copy.
  Tape& tape = *tapes_.back();
  Tape::Event e{};
  switch (value.kind) {
    case Scalar::Kind::Null:
      e.type = Tape::Type::Null;
      break;
    case Scalar::Kind::Boolean:
      e.type = Tape::Type::Boolean;
      e.boolean = value.boolean;
      break;
    case Scalar::Kind::Integer:
      e.type = Tape::Type::Integer;
      e.integer = value.integer;
      break;
    case Scalar::Kind::Unsigned:
      e.type = Tape::Type::Unsigned;
      e.unsigned_value = value.unsigned_value;
      break;
    case Scalar::Kind::Float:
      e.type = Tape::Type::Float;
      e.real = value.real;
      e.text = static_cast<uint32_t>(tape.texts.size());
      // Copied because `raw` points at a string that belongs to the caller of the event and need
      // not outlive it.
      tape.texts.push_back(value.raw ? *value.raw : nlohmann::json(value.real).dump());
      break;
    case Scalar::Kind::String:
      e.type = Tape::Type::String;
      e.text = static_cast<uint32_t>(tape.texts.size());
      tape.texts.push_back(std::move(*value.text));
      break;
  }
  tape.events.push_back(e);
}

// The alternative that a tag value names, or a fault.
bool Reader::pick_variant(const TaggedInfo& info, const Scalar& tag, uint32_t& chosen) {
  // The chosen number serves both as index into info.records and as argument to info.emplace, so
  // names and records must be in the same order.
  if (tag.kind != Scalar::Kind::String) {
    std::string reason = "invalid type: ";
    describe(reason, tag, text_mode_);
    return fail(reason + ", expected a variant of enum " + std::string(info.name));
  }
  for (uint32_t i = 0; i < info.count; ++i) {
    if (info.variants[i] == *tag.text) {
      chosen = i;
      return true;
    }
  }
  return unknown_variant(info.variants, info.count);
}

bool Reader::tag_container_error(const TaggedInfo& info, bool object) {
  return fail(fmt::format("invalid type: {}, expected a variant of enum {}",
                          object ? "object" : "array", info.name));
}

// The first value of a tagged array names the alternative; the rest are its
// fields in order.
bool Reader::tagged_array_tag(Scalar& value) {
  // The frame is turned into a positional record in place, so the length checks at the close are
  // the same as for a plain record. For `["a", 5]` the tag picks the alternative and 5 goes to its
  // field 0; the tag is not counted in the index or in a reported length.
  Frame& f = stack_.back();
  const auto& info = *static_cast<const TaggedInfo*>(f.info);
  uint32_t chosen = 0;
  if (!pick_variant(info, value, chosen)) return false;
  f.kind = Kind::Positional;
  f.target = info.emplace(f.target, chosen);
  f.info = info.records[chosen];
  f.index = 0;
  return true;
}

// Plays recorded events into the reader, leaving out the key at `skip_key`
// and its (scalar) value. Positions stay at the end of the recorded object.
bool Reader::replay(Tape& tape, std::size_t skip_key) {
  using Type = Tape::Type;
  for (std::size_t i = 0; i < tape.events.size(); ++i) {
    // The tag takes up two events, its key and one scalar. finish_tape has already refused a
    // container there, which would take more.
    if (i == skip_key) {
      ++i;
      continue;
    }
    const Tape::Event& e = tape.events[i];
    bool ok = true;
    switch (e.type) {
      case Type::Key:
        // key and string may move the text out of the tape, so a tape can be played once.
        ok = key(tape.texts[e.text]);
        break;
      case Type::Null:
        ok = null();
        break;
      case Type::Boolean:
        ok = boolean(e.boolean);
        break;
      case Type::Integer:
        ok = number_integer(e.integer);
        break;
      case Type::Unsigned:
        ok = number_unsigned(e.unsigned_value);
        break;
      case Type::Float:
        ok = number_float(e.real, tape.texts[e.text]);
        break;
      case Type::String:
        ok = string(tape.texts[e.text]);
        break;
      case Type::StartObject:
        ok = start_object(0);
        break;
      case Type::EndObject:
        ok = end_object();
        break;
      case Type::StartArray:
        ok = start_array(0);
        break;
      case Type::EndArray:
        ok = end_array();
        break;
    }
    after_number_ = false;
    if (!ok) return false;
  }
  return true;
}

// The recorded object has ended: find its tag, then read the other members
// as the record of the alternative it names.
bool Reader::finish_tape() {
  // Frame and tape are taken off before the replay. If they stayed, the replayed events would be
  // recorded again instead of reaching the record.
  const Frame f = stack_.back();
  stack_.pop_back();
  std::unique_ptr<Tape> tape = std::move(tapes_.back());
  tapes_.pop_back();
  const auto& info = *static_cast<const TaggedInfo*>(f.info);

  // The number of events stands for "no tag found yet".
  std::size_t tag_at = tape->events.size();
  int depth = 0;
  for (std::size_t i = 0; i < tape->events.size(); ++i) {
    switch (tape->events[i].type) {
      case Tape::Type::StartObject:
      case Tape::Type::StartArray:
        ++depth;
        break;
      case Tape::Type::EndObject:
      case Tape::Type::EndArray:
        --depth;
        break;
      case Tape::Type::Key:
        // The start of the tagged object itself is not on the tape, so depth 0 means its own
        // members. A key with the tag's name inside a nested object is left alone.
        if (depth == 0 && tape->texts[tape->events[i].text] == info.tag) {
          if (tag_at != tape->events.size())
            return fail(fmt::format("duplicate field `{}`", info.tag));
          tag_at = i;
        }
        break;
      default:
        break;
    }
  }
  if (tag_at == tape->events.size()) return fail(fmt::format("missing field `{}`", info.tag));

  // Every recorded key is followed by its value, so the next event exists.
  const Tape::Event& tag = tape->events[tag_at + 1];
  // Refused here because a Scalar cannot hold a container and replay leaves out a single event for
  // the value.
  if (tag.type == Tape::Type::StartObject || tag.type == Tape::Type::StartArray) {
    return tag_container_error(info, tag.type == Tape::Type::StartObject);
  }
  Scalar value;
  switch (tag.type) {
    case Tape::Type::Boolean:
      value.kind = Scalar::Kind::Boolean;
      value.boolean = tag.boolean;
      break;
    case Tape::Type::Integer:
      value.kind = Scalar::Kind::Integer;
      value.integer = tag.integer;
      break;
    case Tape::Type::Unsigned:
      value.kind = Scalar::Kind::Unsigned;
      value.unsigned_value = tag.unsigned_value;
      break;
    case Tape::Type::Float:
      value.kind = Scalar::Kind::Float;
      value.real = tag.real;
      value.raw = &tape->texts[tag.text];
      break;
    case Tape::Type::String:
      value.kind = Scalar::Kind::String;
      value.text = &tape->texts[tag.text];
      break;
    default:  // null
      break;
  }
  uint32_t chosen = 0;
  if (!pick_variant(info, value, chosen)) return false;

  // Read the members as if the object were the alternative's record.
  ++depth_;
  push_record(*info.records[chosen], info.emplace(f.target, chosen), true);
  if (!replay(*tape, tag_at)) return false;
  // Runs the record's own check for missing fields and pops the frame pushed above.
  return close_event(true);
}

bool Reader::scalar_event(Scalar& value) {
  if (!scalar_value(value)) return false;
  // At depth 1 the scalar was a direct value of the outermost container, so its member is over and
  // later faults must not be blamed on it.
  if (depth_ == 1) in_member_ = false;
  return true;
}

bool Reader::scalar_value(Scalar& value) {
  // The tape comes first because it takes every event, tags of nested values included. A tagged
  // array is next: its first value is the tag and has no target of its own, so it must not get to
  // value_start.
  if (taping()) {
    tape_scalar(value);
    return true;
  }
  if (!stack_.empty() && stack_.back().kind == Kind::TaggedArray) return tagged_array_tag(value);
  const Codec* codec;
  void* target;
  if (!value_start(codec, target)) return false;
  if (codec && !codec->scalar(*this, target, value)) return false;
  if (stack_.empty()) {
    // The value was the root itself, so reading is complete.
    done_ = true;
  } else if (stack_.back().kind == Kind::Each) {
    hand_over();
  }
  return true;
}

bool Reader::open_event(bool object) {
  after_number_ = false;
  // Checked before skipping and recording, so nesting too deep is a fault even inside a member
  // nobody reads.
  if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
  if (!stack_.empty() && stack_.back().kind == Kind::Skip) {
    ++stack_.back().index;
    return true;
  }
  if (taping()) {
    ++stack_.back().index;
    tapes_.back()->events.push_back({object ? Tape::Type::StartObject : Tape::Type::StartArray});
    return true;
  }
  if (!stack_.empty() && stack_.back().kind == Kind::TaggedArray) {
    return tag_container_error(*static_cast<const TaggedInfo*>(stack_.back().info), object);
  }
  const Codec* codec;
  void* target;
  if (!value_start(codec, target)) return false;
  if (!codec) {
    push_skip();
    return true;
  }
  // The codec pushes a frame that fits the container or reports the type it wanted.
  return codec->open(*this, target, object);
}

// Checks the frame before popping it, so that a fault about a record or list can still give the
// path to it.
bool Reader::close_event(bool object) {
  after_number_ = false;
  --depth_;
  Frame& f = stack_.back();
  switch (f.kind) {
    case Kind::Skip:
      if (--f.index > 0) return true;
      break;
    case Kind::Tape:
      // The last end is not recorded, just as the first start was not: the tape holds the members
      // alone.
      if (--f.index > 0) {
        tapes_.back()->events.push_back({object ? Tape::Type::EndObject : Tape::Type::EndArray});
        return true;
      }
      return finish_tape();
    // A first element would have changed the kind to Positional, so the array was empty.
    case Kind::TaggedArray: {
      const auto& info = *static_cast<const TaggedInfo*>(f.info);
      return fail(fmt::format("invalid length 0, expected enum {}", info.name));
    }
    case Kind::EnumObject: {
      if (f.index == 0) {
        const auto& info = *static_cast<const EnumInfo*>(f.info);
        std::string reason = "invalid value: empty object, expected enum ";
        reason += info.name;
        return fail(std::move(reason));
      }
      break;
    }
    case Kind::Record: {
      const auto& info = *static_cast<const RecordInfo*>(f.info);
      // Each field has one bit. With required 101 and seen 001 in binary, missing is 100, and its
      // lowest set bit, number 2, names fields[2]. Of several missing fields the first in
      // declaration order is reported.
      if (uint64_t missing = info.required & ~f.seen) {
        f.field = -1;
        return fail(fmt::format("missing field `{}`", info.fields[std::countr_zero(missing)].name));
      }
      break;
    }
    case Kind::Positional: {
      const auto& info = *static_cast<const RecordInfo*>(f.info);
      // Sets the bits of the fields that got no element: at index 2, every bit but 0 and 1.
      // Trailing fields that are not required may thus be left out. Shifting a 64-bit value by 64
      // is undefined, hence the separate case.
      uint64_t rest = f.index >= 64 ? 0 : ~uint64_t{0} << f.index;
      if (info.required & rest) {
        // Kept for the message, because the index is cleared to take the last field out of the
        // path.
        const uint32_t length = f.index;
        f.index = 0;
        return fail(fmt::format("invalid length {}, expected struct {} with {} elements", length,
                                info.name, info.count));
      }
      break;
    }
    case Kind::Overflow: {
      const auto& info = *static_cast<const RecordInfo*>(f.info);
      return fail(fmt::format("invalid length {}, expected struct {} with {} elements", f.index,
                              info.name, info.count));
    }
    case Kind::List:
    case Kind::DomObject:
    case Kind::DomArray:
    case Kind::Each:
    case Kind::Member:
      break;
  }
  // Copied because pop_back ends the life of the frame that `f` refers to.
  Frame closed = f;
  stack_.pop_back();
  // The frame is gone by now, so a fault from finish is given the path of the field that holds the
  // value. The temporary value is freed whether finish succeeds or not.
  if (closed.custom) {
    std::unique_ptr<nlohmann::json> value = std::move(custom_values_.back());
    custom_values_.pop_back();
    if (!static_cast<const Codec*>(closed.info)->finish(*this, closed.field_target, *value)) {
      return false;
    }
  }
  if (stack_.empty()) {
    done_ = true;
  } else if (stack_.back().kind == Kind::Each) {
    // Here the element was a container; scalar_value does the same for scalar elements.
    hand_over();
  }
  if (depth_ == 1) in_member_ = false;
  return true;
}

// --- Reader: SAX events ---------------------------------------------------------

bool Reader::null() {
  after_number_ = false;
  Scalar v;
  return scalar_event(v);
}

bool Reader::boolean(bool value) {
  after_number_ = false;
  Scalar v;
  v.kind = Scalar::Kind::Boolean;
  v.boolean = value;
  return scalar_event(v);
}

bool Reader::number_integer(int64_t value) {
  // Set before the event is handled, because a fault raised inside it already needs the corrected
  // position.
  after_number_ = true;
  Scalar v;
  v.kind = Scalar::Kind::Integer;
  v.integer = value;
  return scalar_event(v);
}

bool Reader::number_unsigned(uint64_t value) {
  after_number_ = true;
  Scalar v;
  v.kind = Scalar::Kind::Unsigned;
  v.unsigned_value = value;
  return scalar_event(v);
}

bool Reader::number_float(double value, const std::string& raw) {
  after_number_ = true;
  Scalar v;
  v.kind = Scalar::Kind::Float;
  v.real = value;
  // The pointer is good for the length of this call, so whoever keeps the spelling must copy it.
  v.raw = &raw;
  return scalar_event(v);
}

bool Reader::string(std::string& value) {
  after_number_ = false;
  Scalar v;
  v.kind = Scalar::Kind::String;
  v.text = &value;
  return scalar_event(v);
}

// JSON text has no binary form, so this is reached from a parsed value.
bool Reader::binary(nlohmann::json::binary_t&) {
  after_number_ = false;
  return fail("invalid type: binary data, expected a JSON value");
}

// The announced size is not used: replay passes 0 for it.
bool Reader::start_object(std::size_t) { return open_event(true); }
bool Reader::start_array(std::size_t) { return open_event(false); }
bool Reader::end_object() { return close_event(true); }
bool Reader::end_array() { return close_event(false); }

bool Reader::key(std::string& name) {
  after_number_ = false;
  // Notes the name of each member of the outermost object for the error. It has to be copied
  // before the branches below, some of which move the name away.
  if (text_mode_ && depth_ == 1) {
    member_ = name;
    in_member_ = true;
  }
  Frame& f = stack_.back();
  if (f.kind == Kind::Tape) {
    Tape& tape = *tapes_.back();
    Tape::Event e{Tape::Type::Key};
    e.text = static_cast<uint32_t>(tape.texts.size());
    tape.texts.push_back(std::move(name));
    tape.events.push_back(e);
    return true;
  }
  if (f.kind == Kind::EnumObject) {
    const auto& info = *static_cast<const EnumInfo*>(f.info);
    // The index counts the keys. The first one sets the enum, a second is a fault, and close_event
    // reports an object with none.
    if (f.index++ > 0) {
      std::string reason = "invalid length 2, expected enum ";
      reason += info.name;
      reason += " as an object of one key";
      return fail(std::move(reason));
    }
    for (uint32_t i = 0; i < info.count; ++i) {
      if (info.names[i] == name) {
        info.set(f.target, i);
        return true;
      }
    }
    return unknown_variant(info.names, info.count);
  }
  if (f.kind == Kind::Record) {
    const auto& info = *static_cast<const RecordInfo*>(f.info);
    // Both spellings of a field share one bit, so giving the field once under each is a duplicate.
    // The bit mask limits a record to 64 fields.
    for (uint32_t i = 0; i < info.count; ++i) {
      if (info.fields[i].name == name ||
          (!info.fields[i].other_name.empty() && info.fields[i].other_name == name)) {
        uint64_t bit = uint64_t{1} << i;
        if (f.seen & bit) {
          f.field = -1;
          return fail(fmt::format("duplicate field `{}`", info.fields[i].name));
        }
        f.seen |= bit;
        f.field = static_cast<int32_t>(i);
        return true;
      }
    }
    // An unknown key is no fault; its value is skipped.
    f.field = -1;
  } else if (f.kind == Kind::DomObject) {
    // A new key makes a null value, and a repeated key finds the one already there, so a later
    // scalar replaces the earlier.
    f.slot = &(*static_cast<nlohmann::json*>(f.target))[std::move(name)];
  } else if (f.kind == Kind::Member) {
    const auto& info = *static_cast<const MemberInfo*>(f.info);
    // Field 0 marks the wanted member and -1 any other. restart runs at each match, before the
    // value, a repeated key included.
    f.field = name == info.key ? 0 : -1;
    if (f.field == 0) info.restart(f.target);
  }
  return true;
}

// --- Entry points ---------------------------------------------------------------

// Runs nlohmann's parser over the text, then checks that only white space
// follows the value.
template <class Iterator>
void Reader::parse(Iterator first, Iterator last) {
  // Not strict, so the parser stops behind the first value and the check of the rest below gives
  // its own fault and position.
  nlohmann::json::sax_parse(first, last, this, nlohmann::json::input_format_t::json,
                            /*strict=*/false);
  if (error_) return;
  if (!done_) {
    fail("EOF while parsing a value");
    return;
  }
  // For `12x` the lexer has read 3 bytes, but consumed() gives 2, so the x is still looked at.
  for (std::size_t i = consumed(); i < size_; ++i) {
    if (!is_white_space(blocks_ != nullptr ? blocks_->at(i) : text_[i])) {
      // Cleared first, or the position would be taken one byte short: for `12x` it must be column
      // 3.
      after_number_ = false;
      read_ = i + 1;
      fail("trailing characters");
      return;
    }
  }
}

// Values are stored as they are read, so after a fault the target may be partly filled and should
// not be used.
std::optional<Error> read_text(std::string_view text, const Codec& codec, void* target) {
  Reader reader(codec, target);
  reader.text_mode_ = true;
  reader.text_ = text;
  reader.size_ = text.size();
  try {
    // nlohmann's lexer skips a byte order mark; JSON text here has none.
    if (text.starts_with("\xEF\xBB\xBF")) {
      reader.read_ = 1;
      reader.fail("expected value");
    } else {
      reader.parse(TextIterator(text.data(), text.size(), 0, &reader.read_),
                   TextIterator(text.data(), text.size(), text.size() + 1, &reader.read_));
    }
  } catch (const std::bad_alloc&) {
    // Comes before the general handler because bad_alloc is itself a std::exception. Neither
    // message passes on the exception's text.
    return Error{"out of memory while reading JSON"};
  } catch (const std::exception&) {
    return Error{"internal error while reading JSON"};
  }
  if (reader.error_) return Error{std::move(*reader.error_), std::move(reader.error_member_)};
  return std::nullopt;
}

// Works like read_text but uses up the blocks: early ones are freed while reading, so the same
// text cannot be read a second time.
std::optional<Error> read_blocks(TextBlocks& text, const Codec& codec, void* target) {
  Reader reader(codec, target);
  reader.text_mode_ = true;
  reader.blocks_ = &text;
  reader.size_ = static_cast<std::size_t>(text.size());
  try {
    // The blocks are the text as it came, cut anywhere: the mark may span two.
    bool marked = text.size() >= 3;
    for (std::size_t i = 0; marked && i < 3; ++i) marked = text.at(i) == "\xEF\xBB\xBF"[i];
    if (marked) {
      reader.read_ = 1;
      reader.fail("expected value");
    } else {
      // The end iterator has no blocks, since the comparison needs nothing but its index, one past
      // the virtual space.
      reader.parse(BlockIterator(&text, 0, &reader.read_),
                   BlockIterator(nullptr, reader.size_ + 1, &reader.read_));
    }
  } catch (const std::bad_alloc&) {
    return Error{"out of memory while reading JSON"};
  } catch (const std::exception&) {
    return Error{"internal error while reading JSON"};
  }
  if (reader.error_) return Error{std::move(*reader.error_), std::move(reader.error_member_)};
  return std::nullopt;
}

// text_mode_ stays false, so faults give a path instead of a line, numbers are left out of them
// and no member name is returned.
std::optional<Error> read_dom(const nlohmann::json& value, const Codec& codec, void* target) {
  Reader reader(codec, target);
  try {
    // The result can be dropped, because a refused event leaves its reason in error_.
    walk(reader, value);
  } catch (const std::bad_alloc&) {
    return Error{"out of memory while reading JSON"};
  } catch (const std::exception&) {
    return Error{"internal error while reading JSON"};
  }
  if (reader.error_) return Error{std::move(*reader.error_)};
  if (!reader.done_) return Error{"EOF while parsing a value"};
  return std::nullopt;
}

}  // namespace detail

Result<nlohmann::json> parse_value(std::string_view text) { return read<nlohmann::json>(text); }

Result<std::optional<std::string>> read_nullable_text(std::string_view text) {
  return read<std::optional<std::string>>(text);
}

Result<std::optional<int64_t>> read_nullable_integer(std::string_view text) {
  return read<std::optional<int64_t>>(text);
}

}  // namespace qzt::json
