// Internals of the JSON record layer: the type-erased readers ("codecs")
// that the event-driven reader calls, the record tables built from each
// record's description, and the writer. Include "json/json.h", not this.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qzt::json {

class TextBlocks;

// Why a text or value could not be read as the type asked for.
struct Error {
  std::string message;
  // Read from text whose value is an object: the key of its member whose
  // value holds the fault; empty for a fault outside every member's value
  // (a key, a comma, a brace) or of a value that is no object.
  std::string member = {};
};

// --- Describing records -------------------------------------------------------

// Field flags; combine with |.
enum class FieldFlags : unsigned {
  none = 0,
  // Reading: a missing key leaves the member as the record's default
  // (an empty list, false, 0); null is still refused.
  default_when_missing = 1,
  // Writing: an absent optional member is left out instead of written as null.
  omit_when_absent = 2,
};
constexpr FieldFlags operator|(FieldFlags a, FieldFlags b) {
  return static_cast<FieldFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has_flag(FieldFlags set, FieldFlags flag) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

inline constexpr FieldFlags default_when_missing = FieldFlags::default_when_missing;
inline constexpr FieldFlags empty_when_missing = FieldFlags::default_when_missing;
inline constexpr FieldFlags omit_when_absent = FieldFlags::omit_when_absent;

// The tag that a record's description function is found by (see json.h).
template <class T>
using of = std::type_identity<T>;

// A reader of your own for one field: Fn is
//   std::expected<M, std::string> fn(const nlohmann::json& value)
// and answers the member or the reason why the value is refused.
template <auto Fn>
struct CustomReader {};
template <auto Fn>
inline constexpr CustomReader<Fn> custom_reader{};

template <class T, class M, class R = void>
struct Field {
  std::string_view name;
  M T::*member;
  FieldFlags flags = FieldFlags::none;
  std::string_view other_name = {};

  // Reading also takes the key `other` for this field; the two in one object
  // are a repeated key. Writing uses `name`.
  constexpr Field alias(std::string_view other) const {
    Field f = *this;
    f.other_name = other;
    return f;
  }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member,
                            FieldFlags flags = FieldFlags::none) {
  return {name, member, flags};
}

template <class T, class M, auto Fn>
constexpr Field<T, M, CustomReader<Fn>> field(std::string_view name, M T::*member, CustomReader<Fn>,
                                              FieldFlags flags = FieldFlags::none) {
  return {name, member, flags};
}

template <class... Fs>
struct RecordDescription {
  std::string_view name;
  std::tuple<Fs...> fields;
};

template <class... Fs>
constexpr RecordDescription<Fs...> record(std::string_view name, Fs... fields) {
  return {name, std::tuple<Fs...>(fields...)};
}

// A C++ enum read and written as one of its JSON strings.
template <class E>
struct EnumValue {
  std::string_view name;
  E value;
};

template <class E>
constexpr EnumValue<E> enum_value(std::string_view name, E value) {
  return {name, value};
}

template <class E, std::size_t N>
struct EnumDescription {
  std::string_view name;
  std::array<EnumValue<E>, N> values;
};

template <class E, class... Rest>
constexpr EnumDescription<E, 1 + sizeof...(Rest)> enumeration(std::string_view name,
                                                              EnumValue<E> first, Rest... rest) {
  return {name, {first, rest...}};
}

// A std::variant of records, written as an object whose key `tag` names the
// alternative: the names are given in the variant's order.
template <std::size_t N>
struct TaggedDescription {
  std::string_view name;
  std::string_view tag;
  std::array<std::string_view, N> variants;
};

template <class... Names>
constexpr TaggedDescription<sizeof...(Names)> tagged(std::string_view name, std::string_view tag,
                                                     Names... variants) {
  return {name, tag, {std::string_view(variants)...}};
}

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// Maps from text keys, written as objects in the map's key order.
template <class T>
struct IsTextMap : std::false_type {};
template <class V, class C, class A>
struct IsTextMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class D>
struct IsRecordDescription : std::false_type {};
template <class... Fs>
struct IsRecordDescription<RecordDescription<Fs...>> : std::true_type {};

template <class D>
struct IsEnumDescription : std::false_type {};
template <class E, std::size_t N>
struct IsEnumDescription<EnumDescription<E, N>> : std::true_type {};

template <class D>
struct IsTaggedDescription : std::false_type {};
template <std::size_t N>
struct IsTaggedDescription<TaggedDescription<N>> : std::true_type {};

// A record: json_record answers a json::record(...).
template <class T>
concept Described = requires {
  requires IsRecordDescription<std::remove_cvref_t<decltype(json_record(of<T>{}))>>::value;
};

// An enum: json_record answers a json::enumeration(...).
template <class T>
concept DescribedEnum = std::is_enum_v<T> && requires {
  requires IsEnumDescription<std::remove_cvref_t<decltype(json_record(of<T>{}))>>::value;
};

// A tagged variant: json_record answers a json::tagged(...).
template <class T>
concept DescribedTagged = requires {
  requires IsTaggedDescription<std::remove_cvref_t<decltype(json_record(of<T>{}))>>::value;
};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                  !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

// --- Reading ------------------------------------------------------------------

class Reader;

// One JSON value that is not an object or an array, as the reader met it.
struct Scalar {
  enum class Kind : uint8_t { Null, Boolean, Integer, Unsigned, Float, String };
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsigned_value = 0;
  double real = 0;
  const std::string* raw = nullptr;  // Float: the number as written
  std::string* text = nullptr;       // String: the text; a reader may move it away
};

// How a value of one type is read; `target` points at the value to fill.
struct Codec {
  bool (*scalar)(Reader& reader, void* target, Scalar& value);
  bool (*open)(Reader& reader, void* target, bool object);  // an object or array starts
  void (*expected)(std::string& out);                       // "a string", "struct User"
  // Custom readers only: the value, collected whole, is handed over.
  bool (*finish)(Reader& reader, void* target, const nlohmann::json& value) = nullptr;
};

struct FieldInfo {
  std::string_view name;
  const Codec* codec;
  void* (*member)(void* record);
  bool required;
  std::string_view other_name;  // the alias, or empty
};

struct RecordInfo {
  std::string_view name;
  const FieldInfo* fields;
  uint32_t count;
  uint64_t required;  // bit i: field i is required
};

struct ListInfo {
  const Codec* element;
  void* (*emplace)(void* list);  // appends a default element, answers it
};

struct EnumInfo {
  std::string_view name;
  const std::string_view* names;
  uint32_t count;
  void (*set)(void* target, uint32_t index);
};

struct TaggedInfo {
  std::string_view name;
  std::string_view tag;
  const std::string_view* variants;
  uint32_t count;
  void* (*emplace)(void* target, uint32_t index);  // makes alternative `index`, answers it
  const RecordInfo* const* records;                // the alternatives' tables
};

// A list whose elements are handed on one by one, each once it is read
// whole, instead of being kept (json/elements.h).
struct EachInfo {
  const Codec* element;
  void* (*slot)(void* sink);                 // where the next element is read
  void (*take)(Reader& reader, void* sink);  // the element is read whole
};

// An object of which only the member `key` is read; the others are skipped.
// A key given twice is read twice, so the last one stands.
struct MemberInfo {
  std::string_view key;
  const Codec* codec;           // the member's value, read into the sink
  void (*restart)(void* sink);  // the key is met
};

// The events of one object, kept until its end because a tag may stand after
// the fields it selects.
struct Tape {
  enum class Type : uint8_t {
    Key,
    Null,
    Boolean,
    Integer,
    Unsigned,
    Float,
    String,
    StartObject,
    EndObject,
    StartArray,
    EndArray
  };
  struct Event {
    Type type;
    bool boolean = false;
    int64_t integer = 0;
    uint64_t unsigned_value = 0;
    double real = 0;
    uint32_t text = 0;  // Key, String, Float (as written): index into `texts`
  };
  std::vector<Event> events;
  std::vector<std::string> texts;
};

// One level of the reader's stack of open objects and arrays.
struct Frame {
  enum class Kind : uint8_t {
    Record,
    Positional,
    Overflow,
    List,
    DomObject,
    DomArray,
    Skip,
    EnumObject,   // {"variant": null}; index: keys seen
    TaggedArray,  // ["tag", fields...] before its tag
    Tape,         // a tagged object being recorded; index: depth inside it
    Each,         // a list handed on element by element; index: the elements begun
    Member,       // an object read for one member; field: 0 at that member, else -1
  };
  Kind kind;
  bool custom = false;  // Dom frame holding a custom reader's value
  int32_t field = -1;   // Record: field of the next value; -1 unknown key
  uint32_t index = 0;   // Positional: next field; Overflow: values seen; Skip, Tape: depth
  uint64_t seen = 0;    // Record: fields met
  void* target = nullptr;
  const void* info = nullptr;    // RecordInfo, ListInfo, EnumInfo, TaggedInfo, or the custom Codec
  void* slot = nullptr;          // DomObject: the member of the last key
  void* field_target = nullptr;  // custom: the record member that the collected value fills
};

// Turns parse events into typed values. Fed by nlohmann's SAX parser for
// text, or by a walk over an already parsed value. Fails with a reason at the
// first value that breaks the reading rules.
class Reader {
 public:
  // The SAX interface of nlohmann::json.
  bool null();
  bool boolean(bool value);
  bool number_integer(int64_t value);
  bool number_unsigned(uint64_t value);
  bool number_float(double value, const std::string& raw);
  bool string(std::string& value);
  bool binary(nlohmann::json::binary_t& value);
  bool start_object(std::size_t elements);
  bool key(std::string& key);
  bool end_object();
  bool start_array(std::size_t elements);
  bool end_array();
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::json::exception& ex);

  // For the codecs.
  bool type_error(const Scalar& value, const Codec& expected);
  bool type_error_open(bool object, const Codec& expected);
  bool range_error(const Scalar& value, const Codec& expected);
  bool custom_error(std::string reason);
  bool unknown_variant(const std::string_view* names, uint32_t count);
  void push_record(const RecordInfo& info, void* target, bool object);
  void push_list(const ListInfo& info, void* target);
  void push_dom(nlohmann::json* target, bool object);
  void push_custom(const Codec& codec, void* target, bool object);
  void push_enum(const EnumInfo& info, void* target);
  void push_tagged(const TaggedInfo& info, void* target, bool object);
  void push_each(const EachInfo& info, void* sink);
  void push_member(const MemberInfo& info, void* sink);
  // The object or array that just began is skipped.
  void push_skip();
  // Reading text: the bytes read so far, and the whole text's.
  std::uint64_t bytes_read() const { return read_; }
  std::uint64_t text_size() const { return size_; }

 private:
  friend std::optional<Error> read_text(std::string_view, const Codec&, void*);
  friend std::optional<Error> read_dom(const nlohmann::json&, const Codec&, void*);
  friend std::optional<Error> read_blocks(TextBlocks&, const Codec&, void*);

  Reader(const Codec& root, void* target) : root_codec_(&root), root_target_(target) {}
  bool value_start(const Codec*& codec, void*& target);
  bool scalar_event(Scalar& value);
  bool scalar_value(Scalar& value);
  bool open_event(bool object);
  bool close_event(bool object);
  bool fail(std::string reason);
  std::size_t consumed() const;
  std::string place(std::size_t consumed) const;
  template <class Iterator>
  void parse(Iterator first, Iterator last);
  void hand_over();
  bool taping() const { return !stack_.empty() && stack_.back().kind == Frame::Kind::Tape; }
  void tape_scalar(const Scalar& value);
  bool pick_variant(const TaggedInfo& info, const Scalar& tag, uint32_t& chosen);
  bool tag_container_error(const TaggedInfo& info, bool object);
  bool tagged_array_tag(Scalar& value);
  bool finish_tape();
  bool replay(Tape& tape, std::size_t skip_key);

  std::vector<Frame> stack_;
  const Codec* root_codec_;
  void* root_target_;
  bool done_ = false;
  int depth_ = 0;
  std::optional<std::string> error_;
  std::vector<std::unique_ptr<nlohmann::json>> custom_values_;
  std::vector<std::unique_ptr<Tape>> tapes_;
  // Reading text: the text (in one piece or in blocks), its size, and how
  // far nlohmann's lexer has read it.
  bool text_mode_ = false;
  std::string_view text_;
  TextBlocks* blocks_ = nullptr;
  std::size_t size_ = 0;
  std::size_t read_ = 0;
  bool after_number_ = false;  // the lexer has read one character past the last token
  // Reading text: the top object's member whose value is being read.
  std::string member_;
  bool in_member_ = false;
  std::string error_member_;
};

std::optional<Error> read_text(std::string_view text, const Codec& codec, void* target);
std::optional<Error> read_dom(const nlohmann::json& value, const Codec& codec, void* target);
// Reads text in blocks, freeing each block once read past (json/text_blocks.h).
std::optional<Error> read_blocks(TextBlocks& text, const Codec& codec, void* target);

// "invalid type: integer `7`, expected a string" for a parsed value.
std::string mismatch_reason(std::string_view what, const nlohmann::json& value,
                            std::string_view expected);

template <class T>
struct CodecOf;

template <class T>
concept Readable = requires {
  CodecOf<T>::value;
};

template <>
struct CodecOf<std::string> {
  static bool scalar(Reader& r, void* t, Scalar& v) {
    if (v.kind != Scalar::Kind::String) return r.type_error(v, value);
    *static_cast<std::string*>(t) = std::move(*v.text);
    return true;
  }
  static bool open(Reader& r, void*, bool object) { return r.type_error_open(object, value); }
  static void expected(std::string& out) { out += "a string"; }
  static constexpr Codec value{&scalar, &open, &expected};
};

template <>
struct CodecOf<bool> {
  static bool scalar(Reader& r, void* t, Scalar& v) {
    if (v.kind != Scalar::Kind::Boolean) return r.type_error(v, value);
    *static_cast<bool*>(t) = v.boolean;
    return true;
  }
  static bool open(Reader& r, void*, bool object) { return r.type_error_open(object, value); }
  static void expected(std::string& out) { out += "a boolean"; }
  static constexpr Codec value{&scalar, &open, &expected};
};

// Floating point: any JSON number, a whole one included; never NaN or an
// infinity (text cannot hold them, and a too large number is refused by the
// parser as out of range).
template <>
struct CodecOf<double> {
  static bool scalar(Reader& r, void* t, Scalar& v) {
    double& d = *static_cast<double*>(t);
    switch (v.kind) {
      case Scalar::Kind::Integer:
        d = static_cast<double>(v.integer);
        return true;
      case Scalar::Kind::Unsigned:
        d = static_cast<double>(v.unsigned_value);
        return true;
      case Scalar::Kind::Float:
        if (!std::isfinite(v.real)) return r.range_error(v, value);
        d = v.real;
        return true;
      default:
        return r.type_error(v, value);
    }
  }
  static bool open(Reader& r, void*, bool object) { return r.type_error_open(object, value); }
  static void expected(std::string& out) { out += "a number"; }
  static constexpr Codec value{&scalar, &open, &expected};
};

void describe_integer_range(std::string& out, std::intmax_t min, std::uintmax_t max);

// Integers: only from a JSON number without fraction or exponent, within the
// member type's range.
template <Integer I>
struct CodecOf<I> {
  static bool scalar(Reader& r, void* t, Scalar& v) {
    if (v.kind == Scalar::Kind::Integer) {
      if (!std::in_range<I>(v.integer)) return r.range_error(v, value);
      *static_cast<I*>(t) = static_cast<I>(v.integer);
      return true;
    }
    if (v.kind == Scalar::Kind::Unsigned) {
      if (!std::in_range<I>(v.unsigned_value)) return r.range_error(v, value);
      *static_cast<I*>(t) = static_cast<I>(v.unsigned_value);
      return true;
    }
    return r.type_error(v, value);
  }
  static bool open(Reader& r, void*, bool object) { return r.type_error_open(object, value); }
  static void expected(std::string& out) {
    describe_integer_range(out, std::numeric_limits<I>::min(), std::numeric_limits<I>::max());
  }
  static constexpr Codec value{&scalar, &open, &expected};
};

// A free JSON value: anything.
template <>
struct CodecOf<nlohmann::json> {
  static bool scalar(Reader&, void* t, Scalar& v);
  static bool open(Reader& r, void* t, bool object) {
    auto* j = static_cast<nlohmann::json*>(t);
    *j = object ? nlohmann::json::object() : nlohmann::json::array();
    r.push_dom(j, object);
    return true;
  }
  static void expected(std::string& out) { out += "any value"; }
  static constexpr Codec value{&scalar, &open, &expected};
};

// Optional: null (or a missing key) is absent.
template <Readable T>
struct CodecOf<std::optional<T>> {
  static bool scalar(Reader& r, void* t, Scalar& v) {
    auto& o = *static_cast<std::optional<T>*>(t);
    if (v.kind == Scalar::Kind::Null) {
      o.reset();
      return true;
    }
    return CodecOf<T>::value.scalar(r, &o.emplace(), v);
  }
  static bool open(Reader& r, void* t, bool object) {
    auto& o = *static_cast<std::optional<T>*>(t);
    return CodecOf<T>::value.open(r, &o.emplace(), object);
  }
  static constexpr Codec value{&scalar, &open, CodecOf<T>::value.expected};
};

template <Readable T, class A>
struct CodecOf<std::vector<T, A>> {
  static void* emplace(void* list) {
    return &static_cast<std::vector<T, A>*>(list)->emplace_back();
  }
  static constexpr ListInfo list{&CodecOf<T>::value, &emplace};
  static bool scalar(Reader& r, void*, Scalar& v) { return r.type_error(v, value); }
  static bool open(Reader& r, void* t, bool object) {
    if (object) return r.type_error_open(true, value);
    r.push_list(list, t);
    return true;
  }
  static void expected(std::string& out) { out += "an array"; }
  static constexpr Codec value{&scalar, &open, &expected};
};

template <class M, class R>
struct FieldCodec;
template <class M>
struct FieldCodec<M, void> {
  static_assert(Readable<M>, "this member type has no JSON reader");
  static constexpr const Codec* get() { return &CodecOf<M>::value; }
};

template <class M, auto Fn>
struct CustomCodec {
  static bool store(Reader& r, void* t, const nlohmann::json& j) {
    auto result = Fn(j);
    if (!result) return r.custom_error(std::move(result.error()));
    *static_cast<M*>(t) = std::move(*result);
    return true;
  }
  static bool scalar(Reader& r, void* t, Scalar& v) {
    nlohmann::json j;
    CodecOf<nlohmann::json>::scalar(r, &j, v);
    return store(r, t, j);
  }
  static bool open(Reader& r, void* t, bool object) {
    r.push_custom(value, t, object);
    return true;
  }
  static void expected(std::string& out) { out += "a valid value"; }
  static constexpr Codec value{&scalar, &open, &expected, &store};
};
template <class M, auto Fn>
struct FieldCodec<M, CustomReader<Fn>> {
  static constexpr const Codec* get() { return &CustomCodec<M, Fn>::value; }
};

// The reading table of a described record.
template <class T>
struct RecordOf {
  static constexpr auto description = json_record(of<T>{});
  using Fields = std::remove_cvref_t<decltype(description.fields)>;
  static constexpr std::size_t count = std::tuple_size_v<Fields>;
  static_assert(count <= 64, "a record has at most 64 fields");

  template <std::size_t I>
  static void* member(void* record) {
    constexpr auto pointer = std::get<I>(description.fields).member;
    return &(static_cast<T*>(record)->*pointer);
  }

  template <std::size_t I>
  static constexpr FieldInfo field_info() {
    constexpr const auto& f = std::get<I>(description.fields);
    using F = std::remove_cvref_t<decltype(f)>;
    using M = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
    return FieldInfo{f.name, FieldCodecFor<F>::get(), &member<I>,
                     !IsOptional<M>::value && !has_flag(f.flags, FieldFlags::default_when_missing),
                     f.other_name};
  }

  template <class F>
  struct FieldCodecFor;
  template <class C, class M, class R>
  struct FieldCodecFor<Field<C, M, R>> : FieldCodec<M, R> {
    static_assert(std::is_base_of_v<C, T>, "a field of another record");
  };

  template <std::size_t... I>
  static constexpr std::array<FieldInfo, count> make_fields(std::index_sequence<I...>) {
    return {field_info<I>()...};
  }
  static constexpr std::array<FieldInfo, count> fields =
      make_fields(std::make_index_sequence<count>{});

  static constexpr uint64_t required_mask() {
    uint64_t mask = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (fields[i].required) mask |= uint64_t{1} << i;
    }
    return mask;
  }
  static constexpr RecordInfo info{description.name, fields.data(), static_cast<uint32_t>(count),
                                   required_mask()};
};

template <Described T>
struct CodecOf<T> {
  static bool scalar(Reader& r, void*, Scalar& v) { return r.type_error(v, value); }
  static bool open(Reader& r, void* t, bool object) {
    r.push_record(RecordOf<T>::info, t, object);
    return true;
  }
  static void expected(std::string& out) {
    out += "struct ";
    out += RecordOf<T>::description.name;
  }
  static constexpr Codec value{&scalar, &open, &expected};
};

// The names "`a`", "`a` or `b`", "one of `a`, `b`, `c`" of an enum's values.
void describe_names(std::string& out, const std::string_view* names, uint32_t count);

template <DescribedEnum E>
struct CodecOf<E> {
  static constexpr auto description = json_record(of<E>{});
  static constexpr std::size_t count = description.values.size();
  static constexpr std::array<std::string_view, count> names = [] {
    std::array<std::string_view, count> out{};
    for (std::size_t i = 0; i < count; ++i) out[i] = description.values[i].name;
    return out;
  }();
  static void set(void* t, uint32_t index) {
    *static_cast<E*>(t) = description.values[index].value;
  }
  static constexpr EnumInfo info{description.name, names.data(), static_cast<uint32_t>(count),
                                 &set};

  static bool scalar(Reader& r, void* t, Scalar& v) {
    if (v.kind != Scalar::Kind::String) return r.type_error(v, value);
    for (uint32_t i = 0; i < count; ++i) {
      if (names[i] == *v.text) {
        set(t, i);
        return true;
      }
    }
    return r.unknown_variant(names.data(), static_cast<uint32_t>(count));
  }
  static bool open(Reader& r, void* t, bool object) {
    if (!object) return r.type_error_open(false, value);
    r.push_enum(info, t);
    return true;
  }
  static void expected(std::string& out) {
    out += "enum ";
    out += description.name;
  }
  static constexpr Codec value{&scalar, &open, &expected};
};

template <class T>
struct IsVariantOfRecords : std::false_type {};
template <class... Ts>
struct IsVariantOfRecords<std::variant<Ts...>> : std::bool_constant<(Described<Ts> && ...)> {};

// A std::variant of records with a json::tagged description.
template <class T>
concept TaggedVariant = DescribedTagged<T> && IsVariantOfRecords<T>::value;

template <TaggedVariant V>
struct CodecOf<V> {
  static constexpr std::size_t count = std::variant_size_v<V>;
  static constexpr auto description = json_record(of<V>{});
  static_assert(description.variants.size() == count,
                "one name for each alternative of the variant");

  template <std::size_t I>
  static void* emplace_at(void* t) {
    return &static_cast<V*>(t)->template emplace<I>();
  }
  template <std::size_t... I>
  static constexpr std::array<void* (*)(void*), count> make_emplacers(std::index_sequence<I...>) {
    return {&emplace_at<I>...};
  }
  template <std::size_t... I>
  static constexpr std::array<const RecordInfo*, count> make_records(std::index_sequence<I...>) {
    return {&RecordOf<std::variant_alternative_t<I, V>>::info...};
  }
  static constexpr auto emplacers = make_emplacers(std::make_index_sequence<count>{});
  static void* emplace(void* t, uint32_t index) { return emplacers[index](t); }
  static constexpr auto records = make_records(std::make_index_sequence<count>{});
  static constexpr TaggedInfo info{
      description.name, description.tag, description.variants.data(), static_cast<uint32_t>(count),
      &emplace,         records.data()};

  static bool scalar(Reader& r, void*, Scalar& v) { return r.type_error(v, value); }
  static bool open(Reader& r, void* t, bool object) {
    r.push_tagged(info, t, object);
    return true;
  }
  static void expected(std::string& out) {
    out += "enum ";
    out += description.name;
  }
  static constexpr Codec value{&scalar, &open, &expected};
};

// --- Writing ------------------------------------------------------------------

// Appends JSON text to a string: compact, or indented by `indent` spaces.
class Writer {
 public:
  explicit Writer(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

  void null() { out_ += "null"; }
  void boolean(bool v) { out_ += v ? "true" : "false"; }
  void integer(int64_t v);
  void unsigned_integer(uint64_t v);
  void real(double v);
  void string(std::string_view v);
  void value(const nlohmann::json& v);  // object keys in byte order

  void begin_object() { open('{'); }
  void key(std::string_view name);
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void element();
  void end_array() { close(']'); }

 private:
  void open(char bracket) {
    out_ += bracket;
    first_ = true;
    ++depth_;
  }
  void close(char bracket);
  void newline(int depth);

  std::string& out_;
  int indent_;
  int depth_ = 0;
  bool first_ = true;  // nothing written yet in the innermost open object or array
};

template <class T>
void write_any(Writer& w, const T& v);

template <class T, class F>
void write_field(Writer& w, const T& record, const F& f) {
  const auto& member = record.*(f.member);
  if constexpr (IsOptional<std::remove_cvref_t<decltype(member)>>::value) {
    if (!member && has_flag(f.flags, FieldFlags::omit_when_absent)) return;
  }
  w.key(f.name);
  write_any(w, member);
}

template <class T>
void write_fields(Writer& w, const T& v) {
  std::apply([&](const auto&... f) { (write_field(w, v, f), ...); },
             RecordOf<T>::description.fields);
}

template <class T>
void write_any(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_same_v<T, double>) {
    w.real(v);
  } else if constexpr (DescribedEnum<T>) {
    bool named = false;
    for (const auto& entry : CodecOf<T>::description.values) {
      if (entry.value == v) {
        w.string(entry.name);
        named = true;
        break;
      }
    }
    if (!named) w.null();
  } else if constexpr (TaggedVariant<T>) {
    std::visit(
        [&](const auto& alternative) {
          w.begin_object();
          w.key(CodecOf<T>::description.tag);
          w.string(CodecOf<T>::description.variants[v.index()]);
          write_fields(w, alternative);
          w.end_object();
        },
        v);
  } else if constexpr (Integer<T>) {
    if constexpr (std::is_signed_v<T>) {
      w.integer(v);
    } else {
      w.unsigned_integer(v);
    }
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    w.value(v);
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      write_any(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (IsVector<T>::value) {
    w.begin_array();
    for (const auto& element : v) {
      w.element();
      write_any(w, element);
    }
    w.end_array();
  } else if constexpr (IsTextMap<T>::value) {
    w.begin_object();
    for (const auto& [key, element] : v) {
      w.key(key);
      write_any(w, element);
    }
    w.end_object();
  } else if constexpr (Described<T>) {
    w.begin_object();
    write_fields(w, v);
    w.end_object();
  } else {
    static_assert(sizeof(T) == 0, "this type has no JSON writer");
  }
}

}  // namespace detail
}  // namespace qzt::json
