/*
 * Hands out bytes by moving a cursor through 64 KiB blocks; a block is never resized, and growing
 * the list moves only its pointers, so earlier views stay valid.
 */
#include "arena.h"

#include <algorithm>
#include <cstring>

namespace tabulix {

namespace {
constexpr std::size_t kBlockSize = 64 * 1024;
}

char* TextArena::allocate(std::size_t size) {
  if (size == 0) return cursor_;
  if (size > left_) {
    // Large requests get a block of their own so that small ones keep filling
    // the current block.
    if (size > kBlockSize / 4) {
      blocks_.push_back(std::make_unique<char[]>(size));
      used_ += size;
      return blocks_.back().get();
    }
    // The old block's tail is given up: fewer than 16384 bytes, since a request of at most that
    // size did not fit.
    blocks_.push_back(std::make_unique<char[]>(kBlockSize));
    cursor_ = blocks_.back().get();
    left_ = kBlockSize;
  }
  char* out = cursor_;
  cursor_ += size;
  left_ -= size;
  used_ += size;
  return out;
}

std::string_view TextArena::store(std::string_view text) {
  if (text.empty()) return {};
  char* out = allocate(text.size());
  std::memcpy(out, text.data(), text.size());
  return {out, text.size()};
}

std::string_view TextArena::store(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() + b.size();
  if (n == 0) return {};
  char* out = allocate(n);
  if (!a.empty()) std::memcpy(out, a.data(), a.size());
  if (!b.empty()) std::memcpy(out + a.size(), b.data(), b.size());
  return {out, n};
}

void TextArena::adopt(TextArena&& other) {
  // The cursor stays in this arena's own block, so the free tail of the other's block is not used
  // again.
  for (auto& block : other.blocks_) blocks_.push_back(std::move(block));
  used_ += other.used_;
  other.blocks_.clear();
  other.cursor_ = nullptr;
  other.left_ = other.used_ = 0;
}

}  // namespace tabulix
