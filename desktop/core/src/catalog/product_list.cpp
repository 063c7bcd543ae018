/*
 * Packs product rows into large byte blocks and makes them again on request. add() writes a
 * header, the raw_json and the leftover texts in one run and notes in at_ where it starts;
 * record() turns that note back into a pointer for the readers. row() copies the whole header,
 * while id(), track_stock() and available_qty() fetch just the field they need. add() does not
 * touch the index, so index_ids() belongs after the last row is in.
 */
#include "catalog/product_list.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

namespace qzt {

namespace {

// The texts of a row, in the order of their places in the header.
enum Text : uint8_t { Id, Name, Category, Currency, Sku, Barcode, UnitLabel, Thumb, Unit, kTexts };

// A text's place, counted from the start of the row's raw_json; kAbsent for
// an optional text that is none.
struct Place {
  uint32_t at = 0;
  uint32_t size = 0;
};
// No real place can have this value, because add() refuses a row before its offsets get that far.
constexpr uint32_t kAbsent = UINT32_MAX;

// A packed row: this header, its raw_json, then the texts not found in it.
// Copied out with memcpy, so a row needs no alignment in its block.
struct Header {
  std::array<Place, kTexts> text;
  int64_t price_minor = 0;
  int64_t available_qty = 0;
  int64_t unit_scale = 1;
  uint32_t raw_size = 0;
  uint8_t flags = 0;
};
// The flags are separate bits: a row that is active and tracks stock stores 3.
constexpr uint8_t kTrackStock = 1;
constexpr uint8_t kActive = 2;

constexpr size_t kBlockBytes = size_t{1} << 20;

// T must be trivially copyable, as its bytes are copied straight from the block.
template <class T>
T read_at(const char* from) {
  T value;
  std::memcpy(&value, from, sizeof value);
  return value;
}

// Finds one entry of the text array without copying the header: Sku is number 4 and a Place takes
// 8 bytes, so its entry lies 32 bytes into the array.
Place place_of(const char* record, Text text) {
  return read_at<Place>(record + offsetof(Header, text) + text * sizeof(Place));
}

std::string_view text_of(const char* record, Place place) {
  return {record + sizeof(Header) + place.at, place.size};
}

void set_optional(std::optional<std::string>& into, const char* record, Place place) {
  if (place.at == kAbsent) {
    into.reset();
  } else if (into) {
    // Assigning to the string already there lets a scratch row keep its buffer from one product to
    // the next.
    into->assign(text_of(record, place));
  } else {
    into.emplace(text_of(record, place));
  }
}

}  // namespace

bool ProductList::add(const ProductRow& row) {
  // A pulled row always carries its record; an absent one packs as empty.
  const std::string_view raw = row.raw_json ? std::string_view(*row.raw_json) : std::string_view();
  Header header;
  header.price_minor = row.price_minor;
  header.available_qty = row.available_qty;
  header.unit_scale = row.unit_scale;
  header.flags =
      static_cast<uint8_t>((row.track_stock ? kTrackStock : 0) | (row.is_active ? kActive : 0));
  // A text is most often written as it is in the record's text: it is kept
  // as its place there, else after the text.
  std::string after;
  // Counts the raw_json and the texts put after it, so it is also the place of the next such text.
  size_t size = raw.size();
  auto place = [&](Text text, std::string_view value) {
    // Any match will do, even inside another field, since only the bytes matter. With raw
    // {"id":"p1"}, 11 bytes long, the id "p1" gets place 7, size 2; a currency "USD" is not found
    // and gets place 11, size 3.
    size_t found = value.empty() ? 0 : raw.find(value);
    if (found == std::string_view::npos) {
      found = size;
      size += value.size();
      after += value;
    }
    header.text[text] = {static_cast<uint32_t>(found), static_cast<uint32_t>(value.size())};
  };
  auto place_optional = [&](Text text, const std::optional<std::string>& value) {
    if (value) {
      place(text, *value);
    } else {
      header.text[text] = {kAbsent, 0};
    }
  };
  place(Id, row.id);
  place(Name, row.name);
  place_optional(Category, row.category);
  place(Currency, row.currency);
  place_optional(Sku, row.sku);
  place_optional(Barcode, row.barcode);
  place_optional(UnitLabel, row.unit_label);
  place_optional(Thumb, row.image_thumb_url);
  place(Unit, row.unit);
  // Checked on the full-width size before anything is stored, so places cut to 32 bits above are
  // never kept for a row too large.
  if (size >= kAbsent - sizeof(Header)) return false;
  header.raw_size = static_cast<uint32_t>(raw.size());

  const size_t bytes = sizeof(Header) + size;
  // A block is filled only within its reserved capacity, so adding a row never reallocates the
  // bytes of earlier ones. A row over 1 MiB gets a block reserved to its own size.
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < bytes) {
    blocks_.emplace_back().reserve(std::max(kBlockBytes, bytes));
  }
  std::string& block = blocks_.back();
  // Noted before the appends, while the block's size is still the row's start. Block 2 at offset
  // 4096 becomes (2 << 32) | 4096.
  at_.push_back((uint64_t{blocks_.size() - 1} << 32) | block.size());
  block.append(reinterpret_cast<const char*>(&header), sizeof header);
  block.append(raw);
  block.append(after);
  return true;
}

void ProductList::append(ProductList&& other) {
  index_ = {};
  if (blocks_.empty()) {
    blocks_ = std::move(other.blocks_);
    at_ = std::move(other.at_);
    other = ProductList{};
    return;
  }
  // Only the block number in the upper half moves: with 3 blocks here, the other list's block 0
  // becomes block 3 and its offsets stay.
  const uint64_t shift = uint64_t{blocks_.size()} << 32;
  at_.reserve(at_.size() + other.at_.size());
  for (const uint64_t at : other.at_) at_.push_back(at + shift);
  blocks_.insert(blocks_.end(), std::make_move_iterator(other.blocks_.begin()),
                 std::make_move_iterator(other.blocks_.end()));
  other = ProductList{};
}

// The position is not checked; it must be below size().
const char* ProductList::record(size_t at) const {
  const uint64_t where = at_[at];
  return blocks_[where >> 32].data() + (where & UINT32_MAX);
}

const ProductRow& ProductList::row(size_t at, ProductRow& into) const {
  const char* packed = record(at);
  const Header header = read_at<Header>(packed);
  auto text = [&](Text which) { return text_of(packed, header.text[which]); };
  into.id.assign(text(Id));
  into.business_id.assign(business_id_);
  into.name.assign(text(Name));
  set_optional(into.category, packed, header.text[Category]);
  into.price_minor = header.price_minor;
  into.currency.assign(text(Currency));
  set_optional(into.sku, packed, header.text[Sku]);
  set_optional(into.barcode, packed, header.text[Barcode]);
  set_optional(into.unit_label, packed, header.text[UnitLabel]);
  into.track_stock = (header.flags & kTrackStock) != 0;
  into.available_qty = header.available_qty;
  set_optional(into.image_thumb_url, packed, header.text[Thumb]);
  into.is_active = (header.flags & kActive) != 0;
  // A row added without raw_json comes back with an empty text, not with none.
  if (!into.raw_json) into.raw_json.emplace();
  into.raw_json->assign(packed + sizeof(Header), header.raw_size);
  into.unit.assign(text(Unit));
  into.unit_scale = header.unit_scale;
  return into;
}

ProductRow ProductList::operator[](size_t at) const {
  ProductRow made;
  row(at, made);
  return made;
}

// The view points into the block itself, so it must not outlive the list's hold on that block.
std::string_view ProductList::id(size_t at) const {
  const char* packed = record(at);
  return text_of(packed, place_of(packed, Id));
}

bool ProductList::track_stock(size_t at) const {
  return (read_at<uint8_t>(record(at) + offsetof(Header, flags)) & kTrackStock) != 0;
}

int64_t ProductList::available_qty(size_t at) const {
  return read_at<int64_t>(record(at) + offsetof(Header, available_qty));
}

bool ProductList::index_ids() {
  return index_.build(size(), [this](size_t at) { return id(at); });
}

std::optional<size_t> ProductList::find(std::string_view id_text) const {
  return index_.find(id_text, [this](size_t at) { return id(at); });
}

}  // namespace qzt
