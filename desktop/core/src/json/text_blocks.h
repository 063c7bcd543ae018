// JSON text held in blocks of at most kBlockBytes instead of one string, so
// that a reader can free each block once it has read past it: what is made
// of a big answer then takes the place of its text instead of joining it.
//
//   TextBlocks text;
//   text.expect(announced_length);   // optional: room for the first block
//   text.append(bytes);              // as they arrive
//   json::read_elements(text, sink);   // frees the blocks it passes
//
// A reader frees blocks only behind the one before the block it reads, so
// the bytes of the last two blocks it reached stay readable for its faults'
// positions and the check for trailing characters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qzt::json {

class TextBlocks {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

  // Blocks of at most `block_bytes` (at least 1; tests cut small ones).
  explicit TextBlocks(std::size_t block_bytes = kBlockBytes)
      : block_bytes_(std::max<std::size_t>(block_bytes, 1)) {}

  // Room for `bytes` more bytes in the first block, up to one block.
  void expect(std::uint64_t bytes);
  void append(std::string_view bytes);

  std::uint64_t size() const { return size_; }
  std::size_t block_count() const { return blocks_.size(); }
  // Block `index`; empty once freed.
  std::string_view block(std::size_t index) const { return blocks_[index]; }
  // The byte at `offset`, which must lie in a block not freed.
  char at(std::uint64_t offset) const;
  // The whole text as one string (the one block moved out when there is one).
  std::string take() &&;

  // Frees every block before block `index`.
  void free_before(std::size_t index);

  // The line (from 1) and column of the last of the first `consumed` bytes,
  // as a fault's position names it: the column counts the bytes after the
  // last line end before them. `consumed` must not lie before the blocks
  // not freed.
  struct Place {
    std::uint64_t line = 1;
    std::uint64_t column = 0;
  };
  Place place(std::uint64_t consumed) const;

 private:
  std::size_t block_bytes_;
  std::vector<std::string> blocks_;
  std::vector<std::uint64_t> starts_;  // the offset of each block's first byte
  std::uint64_t size_ = 0;
  std::uint64_t expected_ = 0;
  std::size_t kept_ = 0;                  // the first block not freed
  std::uint64_t freed_lines_ = 0;         // line ends in the freed blocks
  std::uint64_t freed_line_start_ = 0;    // the offset just past the last of them
};

}  // namespace qzt::json
