/*
 * Keeps a long text as a row of blocks and finds bytes and positions by each block's start offset.
 * append fills the last block before it opens another, so blocks_ and starts_ grow together.
 * free_before empties blocks from the front but leaves their entries in place, so indexes and
 * offsets stay true, and it saves the line counts that place() later starts from.
 */
#include "json/text_blocks.h"

#include <algorithm>
#include <iterator>

#include "invariant.h"

namespace qzt::json {

void TextBlocks::expect(std::uint64_t bytes) {
  expected_ = std::min<std::uint64_t>(bytes, block_bytes_);
}

void TextBlocks::append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (blocks_.empty() || blocks_.back().size() == block_bytes_) {
      std::string& block = blocks_.emplace_back();
      starts_.push_back(size_);
      // The first block grows with what comes unless a length was announced;
      // the later ones are whole blocks from the start.
      if (blocks_.size() > 1) {
        block.reserve(block_bytes_);
      } else if (expected_ > 0) {
        block.reserve(static_cast<std::size_t>(expected_));
      }
    }
    std::string& block = blocks_.back();
    const std::size_t n = std::min(bytes.size(), block_bytes_ - block.size());
    if (block.size() + n > block.capacity()) {
      // Doubling keeps many small appends cheap, and the cap stops a block from asking for more
      // than its limit. With room for 100 bytes, 80 held and 50 arriving, it asks for 200.
      block.reserve(std::min(block_bytes_, std::max(2 * block.capacity(), block.size() + n)));
    }
    block.append(bytes.substr(0, n));
    size_ += n;
    bytes.remove_prefix(n);
  }
}

char TextBlocks::at(std::uint64_t offset) const {
  QZT_ASSERT(offset < size_, "a byte is read only within the text");
  // Finds the first block that starts after the offset; the one before it holds the byte. With
  // starts 0, 10 and 20, offset 10 leads to the block at 20, so index 1, byte 0.
  auto next = std::upper_bound(starts_.begin(), starts_.end(), offset);
  const auto index = static_cast<std::size_t>(std::distance(starts_.begin(), next) - 1);
  QZT_ASSERT(index >= kept_, "a byte is read only from a block not freed");
  return blocks_[index][static_cast<std::size_t>(offset - starts_[index])];
}

std::string TextBlocks::take() && {
  if (blocks_.size() == 1) return std::move(blocks_.front());
  std::string whole;
  whole.reserve(static_cast<std::size_t>(size_));
  for (const std::string& block : blocks_) whole += block;
  return whole;
}

void TextBlocks::free_before(std::size_t index) {
  for (; kept_ < index && kept_ < blocks_.size(); ++kept_) {
    const std::string& block = blocks_[kept_];
    // A block without a line end leaves freed_line_start_ as it was, since the current line then
    // began in an earlier block.
    if (auto last = block.rfind('\n'); last != std::string::npos) {
      freed_lines_ += static_cast<std::uint64_t>(std::count(block.begin(), block.end(), '\n'));
      freed_line_start_ = starts_[kept_] + last + 1;
    }
    // Swapping with an empty string gives the memory back; clear() may keep the capacity.
    std::string().swap(blocks_[kept_]);
  }
}

TextBlocks::Place TextBlocks::place(std::uint64_t consumed) const {
  QZT_ASSERT(kept_ >= blocks_.size() || consumed >= starts_[kept_],
             "a place is asked for only within the blocks not freed");
  std::uint64_t lines = freed_lines_;
  std::uint64_t line_start = freed_line_start_;
  for (std::size_t i = kept_; i < blocks_.size() && starts_[i] < consumed; ++i) {
    const std::string_view block = blocks_[i];
    const auto end = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), consumed - starts_[i]));
    for (std::size_t j = 0; j < end; ++j) {
      if (block[j] == '\n') {
        ++lines;
        line_start = starts_[i] + j + 1;
      }
    }
  }
  return {lines + 1, consumed - line_start};
}

}  // namespace qzt::json
