// Stable storage for cell texts. Cells are views (std::string_view) into text
// that a Document or Plan owns: the source bytes, a converted text, or this
// arena for the few cells whose text differs from their source bytes
// (doubled quotes, cut preview cells, repaired cells).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tabulix {

class TextArena {
 public:
  TextArena() = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;
  TextArena(TextArena&&) = default;
  TextArena& operator=(TextArena&&) = default;

  // Copies `text` into the arena; the returned view stays valid for the
  // arena's lifetime (moves of the arena included).
  std::string_view store(std::string_view text);
  // Stores the concatenation of two texts.
  std::string_view store(std::string_view a, std::string_view b);
  // Reserves `size` stable bytes for the caller to fill.
  char* allocate(std::size_t size);

  // Takes over the texts of `other`: views into them stay valid for this
  // arena's lifetime.
  void adopt(TextArena&& other);

  std::size_t bytesUsed() const { return used_; }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cursor_ = nullptr;
  std::size_t left_ = 0;
  std::size_t used_ = 0;
};

// Everything the cell views of one analysis point into. Shared (read-only
// after Analyze returns) by copies of the Document and by Plans built from it.
struct TextStorage {
  std::shared_ptr<const std::string> input;      // the raw bytes as read
  std::shared_ptr<const void> owner;             // or what keeps them (read.h's SourceBytes)
  std::unique_ptr<const std::string> converted;  // decoded text when it is not a view of `input`
  TextArena arena;                               // unescaped and cut cells
};

}  // namespace tabulix
