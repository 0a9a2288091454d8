/*
 * Holds records as views of cell text that lives elsewhere, in one of three layouts: a general
 * list of views, a compact list of cell ends within one text, or edits laid over a shared base
 * store. Readers get the same cells whichever layout is behind them. Records shares its store
 * through a pointer, and adding or reserving first calls own(), which moves it to a private
 * general copy where needed. An edited store is filled by calling keep for a record and then set
 * for its cells, using the index that keep returned.
 */
#include "records.h"

#include <algorithm>
#include <stdexcept>

#include "memory.h"

namespace tabulix {

namespace detail {

void RecordStore::add(std::span<const std::string_view> cells, int64_t line, bool blank) {
  // The record's start is taken from the size of views_ before its cells go in, so this line must
  // come first. No end is stored: a record ends where the next one starts, or at the end of
  // views_.
  grecords_.push_back(GeneralRecord{views_.size(), line, blank});
  views_.insert(views_.end(), cells.begin(), cells.end());
}

void RecordStore::cellsInto(std::size_t r, std::vector<std::string_view>& out) const {
  if (base_) {
    base_->cellsInto(baseOf(r), out);
    // Padding comes before the edits, so that an edit to a padded cell finds its place in the row.
    // A row already wider than padWidth_ is not cut.
    if (bit(padded_, r) && out.size() < padWidth_) out.resize(padWidth_);
    if (bit(editedRecords_, r)) {
      // An edit's key is the record in the high 32 bits and the cell in the low 32, so record 2,
      // cell 3 is 0x200000003. Searching for cell 0 finds the record's first edit, and the rest
      // follow it.
      const uint64_t first = static_cast<uint64_t>(r) << 32;
      auto it = std::lower_bound(
          edits_.begin(), edits_.end(), first,
          [](const std::pair<uint64_t, std::string_view>& e, uint64_t v) { return e.first < v; });
      for (; it != edits_.end() && (it->first >> 32) == r; ++it) {
        const std::size_t i = static_cast<std::size_t>(it->first & 0xFFFFFFFFu);
        if (i < out.size()) out[i] = it->second;
      }
    }
    return;
  }
  if (!compact_) {
    const std::size_t first = grecords_[r].first;
    const std::size_t end = r + 1 < grecords_.size() ? grecords_[r + 1].first : views_.size();
    out.assign(views_.begin() + static_cast<std::ptrdiff_t>(first),
               views_.begin() + static_cast<std::ptrdiff_t>(end));
    return;
  }
  const CompactRecord& rec = crecords_[r];
  const std::size_t cells = ownCells(r);
  const std::size_t step = (rec.start & kWide) != 0 ? 2 : 1;
  const std::size_t base = rec.start & ~kWide;
  out.resize(cells);
  // The unescaped cells of this record, in cell order beside the walk.
  auto u = unescaped_.begin() + rec.unescaped;
  std::size_t start = base;
  for (std::size_t k = 0; k < cells; ++k) {
    const uint32_t e = cellEnd(rec, k);
    const std::size_t stop = base + (e & ~kQuoted);
    // The cell's index in cends_, which is also its key in unescaped_; a wide record uses two
    // entries for each cell.
    const std::size_t g = rec.first + k * step;
    if ((e & kQuoted) == 0) {
      out[k] = std::string_view(text_ + start, stop - start);
    } else if (u != unescaped_.end() && u->first == g) {
      out[k] = u->second;
      ++u;
    } else {
      // Drops the opening and closing quote. For the text a,"b" at base 0, the ends are 1 and 5:
      // the second cell starts at 2 and gives one byte from 3.
      out[k] = std::string_view(text_ + start + 1, stop - start - 2);
    }
    // Steps over the single separator byte.
    start = stop + 1;
  }
}

void RecordStore::reserve(std::size_t records, std::size_t cells) {
  grecords_.reserve(records);
  views_.reserve(cells);
}

// Only the pointer is kept, so the text must outlive the store and every view read from it.
void RecordStore::beginCompact(std::string_view text, std::size_t records, std::size_t cells) {
  compact_ = true;
  text_ = text.data();
  crecords_.reserve(records);
  cends_.reserve(cells);
}

// Both shifts are taken before anything is appended: with 100 entries here, a record whose first
// was 5 in the part gets 105. Its start is copied unshifted, so both stores must measure offsets
// from the same text.
void RecordStore::appendCompact(RecordStore&& part, int64_t lineShift) {
  const auto cellShift = static_cast<uint32_t>(cends_.size());
  const auto unescapedShift = static_cast<uint32_t>(unescaped_.size());
  // In pieces of 2 MiB, each piece's source pages given back once copied.
  constexpr std::size_t kPiece = (std::size_t{2} << 20) / sizeof(uint16_t);
  for (std::size_t i = 0; i < part.cends_.size(); i += kPiece) {
    const std::size_t n = std::min(kPiece, part.cends_.size() - i);
    cends_.insert(cends_.end(), part.cends_.begin() + static_cast<std::ptrdiff_t>(i),
                  part.cends_.begin() + static_cast<std::ptrdiff_t>(i + n));
    releasePages(part.cends_.data() + i, n * sizeof(uint16_t));
  }
  constexpr std::size_t kRecordPiece = (std::size_t{2} << 20) / sizeof(CompactRecord);
  for (std::size_t i = 0; i < part.crecords_.size(); i += kRecordPiece) {
    const std::size_t n = std::min(kRecordPiece, part.crecords_.size() - i);
    for (std::size_t r = i; r < i + n; ++r) {
      CompactRecord rec = part.crecords_[r];
      rec.first += cellShift;
      rec.unescaped += unescapedShift;
      // The blank flag shares the field with the line number, so it is masked off for the sum and
      // put back after.
      rec.line = static_cast<uint32_t>(static_cast<int64_t>(rec.line & ~kBlank) + lineShift) |
                 (rec.line & kBlank);
      crecords_.push_back(rec);
    }
    releasePages(part.crecords_.data() + i, n * sizeof(CompactRecord));
  }
  for (const auto& [cell, text] : part.unescaped_) unescaped_.emplace_back(cell + cellShift, text);
  first_ = static_cast<uint32_t>(cends_.size());
  firstUnescaped_ = static_cast<uint32_t>(unescaped_.size());
  part = RecordStore();
}

void RecordStore::adviseHugePages() {
  // Covers the capacity rather than the size, so it helps to reserve first.
  tabulix::adviseHugePages(cends_.data(), cends_.capacity() * sizeof(uint16_t));
  tabulix::adviseHugePages(crecords_.data(), crecords_.capacity() * sizeof(CompactRecord));
}

// The open record has a cell that ends 32 KiB or more past its start: its
// cells so far take 4 bytes each from here on, and so do the rest.
void RecordStore::widenOpenRecord() {
  const std::size_t n = cends_.size() - first_;
  cends_.resize(first_ + 2 * n);
  // Runs backwards because the entries spread out in place: with three cells, entry 2 goes to
  // slots 4 and 5, then entry 1 to 2 and 3. Going forwards, entry 0 would overwrite entry 1 before
  // it was read.
  for (std::size_t k = n; k-- > 0;) {
    const uint16_t e = cends_[first_ + k];
    const uint32_t wide = (e & (kNarrowQuoted - 1u)) | ((e & kNarrowQuoted) != 0 ? kQuoted : 0);
    cends_[first_ + 2 * k] = static_cast<uint16_t>(wide);
    cends_[first_ + 2 * k + 1] = static_cast<uint16_t>(wide >> 16);
  }
  for (std::size_t u = firstUnescaped_; u < unescaped_.size(); ++u) {
    // Keys follow their cells to the new slots: with first_ at 10, cell 2 moves from 12 to 14.
    // Earlier records keep theirs.
    unescaped_[u].first = first_ + 2 * (unescaped_[u].first - first_);
  }
  openWide_ = true;
}

// Drops unescaped texts whose cells are no longer in cends_, so cends_ must be shortened before
// this call. Looking only at the back is enough because the keys ascend.
void RecordStore::trimUnescaped() {
  while (!unescaped_.empty() && unescaped_.back().first >= cends_.size()) unescaped_.pop_back();
  firstUnescaped_ = static_cast<uint32_t>(unescaped_.size());
}

RecordStore::RecordStore(std::shared_ptr<const RecordStore> base, std::size_t padWidth)
    : base_(std::move(base)), padWidth_(padWidth) {
  // One bit per base record, rounded up to whole words: 65 records take two. keep must therefore
  // not be called more often than the base has records.
  const std::size_t words = (base_->records() + 63) / 64;
  padded_.assign(words, 0);
  editedRecords_.assign(words, 0);
}

std::size_t RecordStore::keep(std::size_t baseRecord, bool padded) {
  const std::size_t r = keptCount_++;
  // While records are kept in order from 0, no list is needed. Keeping 0, 1, 3 breaks the run at
  // the third call: kept_ is filled with 0 and 1, then 3 is added.
  if (keptAll_ && baseRecord != r) {
    keptAll_ = false;
    kept_.reserve(base_->records());
    for (std::size_t i = 0; i < r; ++i) kept_.push_back(static_cast<uint32_t>(i));
  }
  if (!keptAll_) kept_.push_back(static_cast<uint32_t>(baseRecord));
  if (padded) padded_[r / 64] |= uint64_t{1} << (r % 64);
  return r;
}

void RecordStore::set(std::size_t r, std::size_t i, std::string_view text) {
  editedRecords_[r / 64] |= uint64_t{1} << (r % 64);
  // The cell index must fit in 32 bits, or it would run into the record's half of the key.
  const uint64_t key = (static_cast<uint64_t>(r) << 32) | i;
  if (!edits_.empty() && edits_.back().first >= key) {
    // Out of order, or the same cell again: keep the list sorted.
    auto it = std::lower_bound(
        edits_.begin(), edits_.end(), key,
        [](const std::pair<uint64_t, std::string_view>& e, uint64_t v) { return e.first < v; });
    if (it != edits_.end() && it->first == key) {
      // The last text set for a cell wins.
      it->second = text;
    } else {
      edits_.insert(it, {key, text});
    }
    return;
  }
  edits_.emplace_back(key, text);
}

std::string_view RecordStore::editedCell(std::size_t r, std::size_t i) const {
  // The bit spares records without edits the search.
  if ((editedRecords_[r / 64] >> (r % 64)) & 1) {
    const uint64_t key = (static_cast<uint64_t>(r) << 32) | i;
    const auto it = std::lower_bound(
        edits_.begin(), edits_.end(), key,
        [](const std::pair<uint64_t, std::string_view>& e, uint64_t v) { return e.first < v; });
    if (it != edits_.end() && it->first == key) return it->second;
  }
  const std::size_t from = baseOf(r);
  if (i >= base_->cellsOf(from)) return {};  // a padded cell
  return base_->cell(from, i);
}

}  // namespace detail

std::string_view CellList::at(std::size_t i) const {
  if (i >= size_) throw std::out_of_range("CellList::at");
  return (*this)[i];
}

bool CellList::operator==(const CellList& other) const {
  if (size_ != other.size_) return false;
  for (std::size_t i = 0; i < size_; ++i) {
    if ((*this)[i] != other[i]) return false;
  }
  return true;
}

Records::Records() : store_(std::make_shared<detail::RecordStore>()) {}

Records::Records(std::initializer_list<std::initializer_list<std::string_view>> records)
    : Records() {
  int64_t line = 1;
  for (const auto& cells : records) add(cells, line++);
}

Row Records::at(std::size_t r) const {
  if (r >= size()) throw std::out_of_range("Records::at");
  return (*this)[r];
}

// Copies views, not text. The old store is read until the copy is complete and stays unchanged for
// its other holders.
void Records::own() {
  if (store_.use_count() == 1 && !store_->compact() && !store_->edited()) return;
  // Shared, compact or edited: continue in a general copy of its own.
  auto copy = std::make_shared<detail::RecordStore>();
  std::size_t cells = 0;
  for (std::size_t r = 0; r < size(); ++r) cells += store_->cellsOf(r);
  copy->reserve(size(), cells);
  std::vector<std::string_view> row;
  for (std::size_t r = 0; r < size(); ++r) {
    row.clear();
    for (std::size_t i = 0; i < store_->cellsOf(r); ++i) row.push_back(store_->cell(r, i));
    copy->add(row, store_->lineOf(r), store_->blankOf(r));
  }
  store_ = std::move(copy);
}

void Records::add(std::span<const std::string_view> cells, int64_t line, bool blank) {
  own();
  store_->add(cells, line, blank);
}

void Records::add(const Row& row) {
  // The views are gathered first, since add may replace or grow the very store that the row reads
  // from.
  std::vector<std::string_view> cells(row.Cells.begin(), row.Cells.end());
  add(cells, row.Line, row.Blank);
}

void Records::reserve(std::size_t records, std::size_t cells) {
  own();
  store_->reserve(records, cells);
}

// The new store holds this one as its base, which also raises the use count: a later add here goes
// to a copy and leaves the base as it was.
Records Records::edited(std::size_t width) const {
  return Records(std::make_shared<detail::RecordStore>(store_, width));
}

// Like set, this writes to the store directly without own(), so it is for a Records made by
// edited() and not yet shared.
std::size_t Records::keep(std::size_t r, bool padded) { return store_->keep(r, padded); }

void Records::set(std::size_t r, std::size_t i, std::string_view text) { store_->set(r, i, text); }

// Compares row by row, so stores of different layouts can be equal.
bool Records::operator==(const Records& other) const {
  if (size() != other.size()) return false;
  for (std::size_t r = 0; r < size(); ++r) {
    if ((*this)[r] != other[r]) return false;
  }
  return true;
}

}  // namespace tabulix
