// The records of a document or a plan, held densely: one flat list of cells
// with record offsets, not a list per record, so memory grows with the file
// and not with its record count.
//
// Reading: `records[i]` (or range-for) gives a `Row` by value whose `Cells`
// yield std::string_view: `row.Cells[i]`, `row.Cells.size()`, range-for. A Row
// is a view; it stays valid while any Records sharing its cells lives.
//
// Building: the parser fills a compact form (a cell is the 4-byte offset of
// the byte that ends it in the parsed text, flagged when quoted; a record is
// 16 bytes), everything else calls `add` (a cell is a std::string_view). A
// review's repaired copy is `edited(width)` of the document's records: it
// shares their cells, pads short records to `width` without storing the
// empty cells, and holds only the cells a repair rewrote (`set`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tabulix {

namespace detail {

class RecordStore {
 public:
  // Compact form: records start at offsets into `text`, which must be
  // shorter than 2^31 bytes (the parser uses the general form beyond). A
  // cell is the offset of the byte that ends it from its record's start: 2
  // bytes (15 bits and the quoted flag) in a record whose cells all end
  // within 32 KiB of its start, else 4 (31 bits and the flag) in a record
  // marked wide.
  static constexpr std::size_t kCompactTextBytes = std::size_t{1} << 31;
  static constexpr uint32_t kQuoted = uint32_t{1} << 31;
  static constexpr uint32_t kBlank = uint32_t{1} << 31;  // in CompactRecord::line
  static constexpr uint32_t kWide = uint32_t{1} << 31;   // in CompactRecord::start
  static constexpr uint16_t kNarrowQuoted = 0x8000;
  static constexpr std::size_t kNarrowReach = 0x8000;  // narrow offsets stay below

  std::size_t records() const {
    if (base_) return keptCount_;
    return compact_ ? crecords_.size() : grecords_.size();
  }
  std::size_t cellsOf(std::size_t r) const {
    if (base_) {
      const std::size_t own = base_->cellsOf(baseOf(r));
      return padWidth_ > own && bit(padded_, r) ? padWidth_ : own;
    }
    return ownCells(r);
  }
  int64_t lineOf(std::size_t r) const {
    if (base_) return base_->lineOf(baseOf(r));
    return compact_ ? static_cast<int64_t>(crecords_[r].line & ~kBlank) : grecords_[r].line;
  }
  bool blankOf(std::size_t r) const {
    if (base_) return base_->blankOf(baseOf(r));
    return compact_ ? (crecords_[r].line & kBlank) != 0 : grecords_[r].blank;
  }
  std::string_view cell(std::size_t r, std::size_t i) const {
    if (base_) return editedCell(r, i);
    if (!compact_) return views_[grecords_[r].first + i];
    return compactCell(r, i);
  }

  // All cells of record `r` into `out` (replacing what it held): one pass,
  // cheaper than reading them one at a time.
  void cellsInto(std::size_t r, std::vector<std::string_view>& out) const;

  // General form.
  void add(std::span<const std::string_view> cells, int64_t line, bool blank);
  void reserve(std::size_t records, std::size_t cells);

  // Compact form, filled by the parser record by record: each field's end
  // (and whether it was quoted), then the record. A quoted field whose text
  // differs from its bytes (doubled quotes) also gives that text.
  void beginCompact(std::string_view text, std::size_t records, std::size_t cells);
  void adviseHugePages();
  // The field of the open record that began at `start` ends at `end`. Run
  // once per cell by the parser: kept inline there.
#if defined(__GNUC__)
  [[gnu::always_inline]]
#endif
  void pushCell(std::size_t start, std::size_t end, bool quoted) {
    const std::size_t offset = end - start;
    if (!openWide_) {
      if (offset < kNarrowReach) [[likely]] {
        cends_.push_back(static_cast<uint16_t>(offset | (quoted ? kNarrowQuoted : 0)));
        return;
      }
      widenOpenRecord();
    }
    const uint32_t e = static_cast<uint32_t>(offset) | (quoted ? kQuoted : 0);
    cends_.push_back(static_cast<uint16_t>(e));
    cends_.push_back(static_cast<uint16_t>(e >> 16));
  }
  void pushUnescaped(std::string_view text) {
    unescaped_.emplace_back(static_cast<uint32_t>(cends_.size() - (openWide_ ? 2 : 1)), text);
  }
  void endRecord(std::size_t start, int64_t line, bool blank) {
    crecords_.push_back(CompactRecord{static_cast<uint32_t>(start) | (openWide_ ? kWide : 0),
                                      first_, static_cast<uint32_t>(line) | (blank ? kBlank : 0),
                                      firstUnescaped_});
    first_ = static_cast<uint32_t>(cends_.size());
    firstUnescaped_ = static_cast<uint32_t>(unescaped_.size());
    openWide_ = false;
  }
  // Appends the records of `part`, a compact store over the same text, each
  // line shifted by `lineShift`; `part` is emptied, its memory given back as
  // it is copied, so the two together hold little more than the records.
  void appendCompact(RecordStore&& part, int64_t lineShift);
  // Cells pushed since the last record ended (a record cut short by a limit).
  void dropOpenCells() {
    cends_.resize(first_);
    trimUnescaped();
    openWide_ = false;
  }

  // Edited form over `base`: records of it kept in order, each padded to
  // `padWidth` or not.
  RecordStore(std::shared_ptr<const RecordStore> base, std::size_t padWidth);
  RecordStore() = default;
  std::size_t keep(std::size_t baseRecord, bool padded);
  void set(std::size_t r, std::size_t i, std::string_view text);

  bool compact() const { return compact_; }
  bool edited() const { return base_ != nullptr; }

 private:
  struct CompactRecord {
    uint32_t start;      // offset of the record's first byte in the text, with kWide
    uint32_t first;      // index in cends_ of its first cell
    uint32_t line;       // its line, with kBlank
    uint32_t unescaped;  // index in unescaped_ of its first unescaped cell, if any
    // Unescaped cells are found by the index in cends_ of their first entry.
  };
  struct GeneralRecord {
    std::size_t first = 0;
    int64_t line = 0;
    bool blank = false;
  };

  std::size_t baseOf(std::size_t r) const { return keptAll_ ? r : kept_[r]; }
  static bool bit(const std::vector<uint64_t>& bits, std::size_t r) {
    return ((bits[r / 64] >> (r % 64)) & 1) != 0;
  }
  std::size_t ownCells(std::size_t r) const {
    if (compact_) {
      const std::size_t end = r + 1 < crecords_.size() ? crecords_[r + 1].first : cends_.size();
      const std::size_t entries = end - crecords_[r].first;
      return (crecords_[r].start & kWide) ? entries / 2 : entries;
    }
    const std::size_t end = r + 1 < grecords_.size() ? grecords_[r + 1].first : views_.size();
    return end - grecords_[r].first;
  }

  // Cell k of `rec`: where it ends from the record's start, with kQuoted.
  uint32_t cellEnd(const CompactRecord& rec, std::size_t k) const {
    if ((rec.start & kWide) == 0) [[likely]] {
      const uint16_t e = cends_[rec.first + k];
      return (e & (kNarrowQuoted - 1u)) | ((e & kNarrowQuoted) != 0 ? kQuoted : 0);
    }
    const std::size_t g = rec.first + 2 * k;
    return uint32_t{cends_[g]} | (uint32_t{cends_[g + 1]} << 16);
  }

  std::string_view compactCell(std::size_t r, std::size_t i) const {
    const CompactRecord& rec = crecords_[r];
    const std::size_t base = rec.start & ~kWide;
    const uint32_t e = cellEnd(rec, i);
    const std::size_t start = base + (i == 0 ? 0 : (cellEnd(rec, i - 1) & ~kQuoted) + 1);
    const std::size_t end = base + (e & ~kQuoted);
    if ((e & kQuoted) == 0) return {text_ + start, end - start};
    const std::size_t g = rec.first + ((rec.start & kWide) != 0 ? 2 * i : i);
    for (std::size_t u = rec.unescaped; u < unescaped_.size() && unescaped_[u].first <= g; ++u) {
      if (unescaped_[u].first == g) return unescaped_[u].second;
    }
    return {text_ + start + 1, end - start - 2};
  }
  std::string_view editedCell(std::size_t r, std::size_t i) const;
  void trimUnescaped();
#if defined(__GNUC__)
  [[gnu::noinline]]
#endif
  void widenOpenRecord();

  bool compact_ = false;
  // Compact form.
  const char* text_ = nullptr;
  std::vector<uint16_t> cends_;
  std::vector<CompactRecord> crecords_;
  std::vector<std::pair<uint32_t, std::string_view>> unescaped_;  // by cell index
  uint32_t first_ = 0;
  uint32_t firstUnescaped_ = 0;
  bool openWide_ = false;  // the open record's cells take 4 bytes each
  // General form.
  std::vector<std::string_view> views_;
  std::vector<GeneralRecord> grecords_;
  // Edited form.
  std::shared_ptr<const RecordStore> base_;
  std::size_t padWidth_ = 0;
  // The base's record for each, listed only once a record is left out: a
  // copy that keeps every record in order lists none.
  std::vector<uint32_t> kept_;
  std::size_t keptCount_ = 0;
  bool keptAll_ = true;  // so far record r is the base's record r
  std::vector<uint64_t> padded_;                             // a bit per record
  std::vector<uint64_t> editedRecords_;                      // a bit per record
  std::vector<std::pair<uint64_t, std::string_view>> edits_;  // by record and field
};

}  // namespace detail

// The cells of one record.
class CellList {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    iterator() = default;
    iterator(const detail::RecordStore* store, std::size_t record, std::size_t i)
        : store_(store), record_(record), i_(i) {}
    std::string_view operator*() const { return store_->cell(record_, i_); }
    std::string_view operator[](difference_type n) const { return store_->cell(record_, i_ + n); }
    iterator& operator++() { ++i_; return *this; }
    iterator operator++(int) { iterator t = *this; ++i_; return t; }
    iterator& operator--() { --i_; return *this; }
    iterator operator--(int) { iterator t = *this; --i_; return t; }
    iterator& operator+=(difference_type n) { i_ += n; return *this; }
    iterator& operator-=(difference_type n) { i_ -= n; return *this; }
    friend iterator operator+(iterator a, difference_type n) { return a += n; }
    friend iterator operator+(difference_type n, iterator a) { return a += n; }
    friend iterator operator-(iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.i_ <=> b.i_; }

   private:
    const detail::RecordStore* store_ = nullptr;
    std::size_t record_ = 0;
    std::size_t i_ = 0;
  };

  CellList() = default;
  CellList(const detail::RecordStore* store, std::size_t record)
      : store_(store), record_(record), size_(store->cellsOf(record)) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view operator[](std::size_t i) const { return store_->cell(record_, i); }
  std::string_view at(std::size_t i) const;  // throws std::out_of_range past the end
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size_ - 1]; }
  iterator begin() const { return {store_, record_, 0}; }
  iterator end() const { return {store_, record_, size_}; }

  bool operator==(const CellList& other) const;

  // All the cells into `out`, replacing what it held: for a stage that reads
  // a record's cells more than once.
  void copyTo(std::vector<std::string_view>& out) const { store_->cellsInto(record_, out); }

 private:
  const detail::RecordStore* store_ = nullptr;
  std::size_t record_ = 0;
  std::size_t size_ = 0;
};

// One record, as read from a Records.
struct Row {
  CellList Cells;
  int64_t Line = 0;    // 1-based source line on which the record begins
  bool Blank = false;  // the record's line held no byte at all

  bool operator==(const Row&) const = default;
};

#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline Row rowOf(const detail::RecordStore* store, std::size_t r) {
  return Row{CellList(store, r), store->lineOf(r), store->blankOf(r)};
}

class Records {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Row;

    iterator() = default;
    iterator(const detail::RecordStore* store, std::size_t i) : store_(store), i_(i) {}
    Row operator*() const { return rowOf(store_, i_); }
    Row operator[](difference_type n) const { return rowOf(store_, i_ + n); }
    iterator& operator++() { ++i_; return *this; }
    iterator operator++(int) { iterator t = *this; ++i_; return t; }
    iterator& operator--() { --i_; return *this; }
    iterator operator--(int) { iterator t = *this; --i_; return t; }
    iterator& operator+=(difference_type n) { i_ += n; return *this; }
    iterator& operator-=(difference_type n) { i_ -= n; return *this; }
    friend iterator operator+(iterator a, difference_type n) { return a += n; }
    friend iterator operator-(iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.i_ <=> b.i_; }

   private:
    const detail::RecordStore* store_ = nullptr;
    std::size_t i_ = 0;
  };

  Records();
  explicit Records(std::shared_ptr<detail::RecordStore> store) : store_(std::move(store)) {}
  // The records of a list of cell lists, each on line 1 + its index, none blank.
  Records(std::initializer_list<std::initializer_list<std::string_view>> records);

  std::size_t size() const { return store_->records(); }
  bool empty() const { return size() == 0; }
  Row operator[](std::size_t r) const { return rowOf(store_.get(), r); }
  Row at(std::size_t r) const;  // throws std::out_of_range past the end
  int64_t lineOf(std::size_t r) const { return store_->lineOf(r); }  // rows[r].Line, cheaper
  Row front() const { return (*this)[0]; }
  Row back() const { return (*this)[size() - 1]; }
  iterator begin() const { return {store_.get(), 0}; }
  iterator end() const { return {store_.get(), size()}; }

  // Appends one record (general form).
  void add(std::span<const std::string_view> cells, int64_t line, bool blank = false);
  void add(std::initializer_list<std::string_view> cells, int64_t line, bool blank = false) {
    add(std::span<const std::string_view>(cells.begin(), cells.size()), line, blank);
  }
  void add(const Row& row);
  void reserve(std::size_t records, std::size_t cells);
  void clear() { *this = Records(); }

  // A copy that shares these cells and holds none of them yet: `keep`
  // takes records over in order, a record kept `padded` and shorter than
  // `width` reads as padded to it with empty cells.
  Records edited(std::size_t width) const;
  // In an edited copy: appends record `r` of the records it was made from;
  // returns its number in the copy.
  std::size_t keep(std::size_t r, bool padded);
  // In an edited copy: cell `i` of record `r` now reads `text` (which must
  // outlive the records). Calls come in order of record, then field.
  void set(std::size_t r, std::size_t i, std::string_view text);

  bool operator==(const Records& other) const;

 private:
  void own();
  std::shared_ptr<detail::RecordStore> store_;
};

}  // namespace tabulix
