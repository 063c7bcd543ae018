/*
 * Streams the elements of a JSON array to a sink by giving the block reader codecs that work on a
 * small state struct local to each entry function. kList demands an array at the root, while kRoot
 * looks in a root object for one key and leaves its value to kMemberValue. Both paths push kEach,
 * which reads every element into the same slot and then hands it on.
 */
#include "json/elements.h"

namespace qzt::json {

namespace {

using detail::Codec;
using detail::CodecOf;
using detail::EachInfo;
using detail::MemberInfo;
using detail::Reader;
using detail::Scalar;

// The element being read, and where it goes.
struct Elements {
  ElementSink* sink;
  nlohmann::json element;
};

void* element_slot(void* target) { return &static_cast<Elements*>(target)->element; }

void take_element(Reader& reader, void* target) {
  auto& elements = *static_cast<Elements*>(target);
  elements.sink->take(elements.element, reader.bytes_read(), reader.text_size());
  // The slot is reused, so whatever the sink left in it is dropped before the next element.
  elements.element = nullptr;
}

constexpr EachInfo kEach{&CodecOf<nlohmann::json>::value, &element_slot, &take_element};

// The list itself: an array, or the fault that a std::vector would give.
bool list_scalar(Reader& r, void*, Scalar& v);
// Declared ahead because kList needs both addresses and both bodies name kList in their type
// errors.
bool list_open(Reader& r, void* target, bool object);
void list_expected(std::string& out) { out += "an array"; }
constexpr Codec kList{&list_scalar, &list_open, &list_expected};
bool list_scalar(Reader& r, void*, Scalar& v) { return r.type_error(v, kList); }
bool list_open(Reader& r, void* target, bool object) {
  if (object) return r.type_error_open(true, kList);
  r.push_each(kEach, target);
  return true;
}

// The member's object, and what it holds: any value, of which only an array
// has elements to hand on.
struct Member {
  Elements elements;
  MemberInfo info;
};

void restart_member(void* target) { static_cast<Member*>(target)->elements.sink->restart(); }

void any_expected(std::string& out) { out += "any value"; }
// With key "items", {"items":7} succeeds and hands on no element.
bool ignore_scalar(Reader&, void*, Scalar&) { return true; }
bool member_value_open(Reader& r, void* target, bool object) {
  if (object) {
    r.push_skip();
  } else {
    r.push_each(kEach, &static_cast<Member*>(target)->elements);
  }
  return true;
}
constexpr Codec kMemberValue{&ignore_scalar, &member_value_open, &any_expected};

bool root_open(Reader& r, void* target, bool object) {
  if (object) {
    // The target must be the whole Member, since restart_member and member_value_open cast it back
    // to that.
    r.push_member(static_cast<Member*>(target)->info, target);
  } else {
    r.push_skip();
  }
  return true;
}
constexpr Codec kRoot{&ignore_scalar, &root_open, &any_expected};

Result<void> outcome(std::optional<Error> error) {
  if (error) return std::unexpected(std::move(*error));
  return {};
}

}  // namespace

Result<void> read_elements(TextBlocks& text, ElementSink& sink) {
  Elements elements{&sink, nullptr};
  return outcome(detail::read_blocks(text, kList, &elements));
}

Result<void> read_member_elements(TextBlocks& text, std::string_view key, ElementSink& sink) {
  Member member{{&sink, nullptr}, {key, &kMemberValue, &restart_member}};
  return outcome(detail::read_blocks(text, kRoot, &member));
}

}  // namespace qzt::json
