#include "encode.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "memory.h"
#include "parallel.h"
#include "simd.h"
#include "text.h"

namespace tabulix {

std::string defaultOutputDelimiter(const Document& document) {
  const std::string& d = document.Delimiter;
  const bool ofTheFour = d.size() == 1 && (d[0] == ',' || d[0] == ';' || d[0] == '\t' || d[0] == '|');
  return ofTheFour ? d : std::string(",");
}

Status ValidateExport(const ExportOptions& options) {
  if (options.Format == kFormatXlsx) return {};
  if (!options.Format.empty() && options.Format != kFormatCsv) {
    return Error(std::string(kChooseOutputFormat));
  }
  if (options.Encoding != "utf8" && options.Encoding != "utf8bom") {
    return Error(std::string(kChooseOutputEncoding));
  }
  const std::string& d = options.Delimiter;
  if (d.size() != 1 || (d[0] != ',' && d[0] != ';' && d[0] != '\t' && d[0] != '|')) {
    return Error(std::string(kUnsupportedOutputDelimiter));
  }
  if (options.LineEnding != "\r\n" && options.LineEnding != "\n") {
    return Error(std::string(kChooseLineEnding));
  }
  return {};
}

namespace {

// How one field is written.
enum class Form : unsigned char {
  Plain,          // unchanged
  Quoted,         // enclosed in quotes, no quote inside
  QuotedDoubled,  // enclosed in quotes, its quotes doubled
  Stretch,        // first of fields copied with their delimiters as one stretch
  InStretch       // written as part of the stretch before it
};

bool asciiWhiteSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Bytes that can begin a white-space character: the ASCII ones and the lead
// bytes of U+0085 and U+00A0, U+1680, U+2000 to U+205F, and U+3000.
bool mayStartWhiteSpace(unsigned char c) {
  return asciiWhiteSpace(c) || c == 0xC2 || c == 0xE1 || c == 0xE2 || c == 0xE3;
}

// Leading or trailing Unicode white space. Most fields begin and end with a
// character whose first byte already rules it out, which settles it without
// decoding anything.
bool hasOuterWhiteSpace(std::string_view field) {
  const auto first = static_cast<unsigned char>(field.front());
  std::size_t last = field.size() - 1;
  if (static_cast<unsigned char>(field[last]) >= 0x80) {
    // Back to the first byte of the last character (at most three steps).
    for (int steps = 0; steps < 3 && last > 0 &&
                        (static_cast<unsigned char>(field[last]) & 0xC0) == 0x80;
         ++steps) {
      --last;
    }
  }
  const auto lastLead = static_cast<unsigned char>(field[last]);
  if (!mayStartWhiteSpace(first) && !mayStartWhiteSpace(lastLead)) return false;
  if (first < 0x80 && lastLead < 0x80) return true;  // ASCII white space at an end
  return trimWhiteSpace(field).size() != field.size();
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Non-zero when one of the eight bytes of `word` equals the byte of `pattern`
// (the byte repeated eight times). Exact as an existence test.
uint64_t hasByte(uint64_t word, uint64_t pattern) {
  const uint64_t x = word ^ pattern;
  return (x - kOnes) & ~x & kHighs;
}

// One bit (the high bit of its byte) for every byte of `word` equal to the
// byte of `pattern`: exact per byte, so the bits can be counted.
uint64_t equalBytes(uint64_t word, uint64_t pattern) {
  constexpr uint64_t kLows = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t x = word ^ pattern;
  return ~(((x & kLows) + kLows) | x | kLows);
}

class Encoder {
 public:
  explicit Encoder(const ExportOptions& options)
      : multiByteDelimiter_(options.Delimiter.size() > 1), delimiter_(options.Delimiter) {
    special_.fill(false);
    special_[static_cast<unsigned char>('"')] = true;
    special_[static_cast<unsigned char>('\r')] = true;
    special_[static_cast<unsigned char>('\n')] = true;
    if (options.Delimiter.size() == 1) {
      const auto d = static_cast<unsigned char>(options.Delimiter[0]);
      special_[d] = true;
      delimiter8_ = d * kOnes;
    } else {
      delimiter8_ = '"' * kOnes;  // no single delimiter byte: test the quote twice
    }
  }

  // The quoting rule, tested in its order: a quote, CR, LF or the delimiter;
  // then outer white space; then the lone empty field. `extra` receives the
  // bytes the field adds beyond its own text.
  Form formOf(std::string_view field, bool alone, std::size_t& extra) const {
    if (field.empty()) {
      extra = alone ? 2 : 0;
      return alone ? Form::Quoted : Form::Plain;
    }
    if (hasSpecial(field) ||
        (multiByteDelimiter_ && field.find(delimiter_) != std::string_view::npos)) {
      const std::size_t quotes = countQuotes(field);
      extra = 2 + quotes;
      return quotes > 0 ? Form::QuotedDoubled : Form::Quoted;
    }
    if (hasOuterWhiteSpace(field)) {
      extra = 2;
      return Form::Quoted;
    }
    extra = 0;
    return Form::Plain;
  }

 private:
  // Sixteen bytes at a time, or eight; the bytes of a short field one by one.
  bool hasSpecial(std::string_view field) const {
    const char* p = field.data();
    std::size_t n = field.size();
    if (n >= 16) {
      const char d = static_cast<char>(delimiter8_ & 0xFF);
      for (; n >= 16; p += 16, n -= 16) {
        if (detail::anyOf16(p, '"', '\r', '\n', d)) return true;
      }
      // The last sixteen bytes of the field, overlapping what was tested.
      return n > 0 && detail::anyOf16(field.data() + field.size() - 16, '"', '\r', '\n', d);
    }
    if (n >= 8) {
      auto test = [&](uint64_t w) {
        return (hasByte(w, '"' * kOnes) | hasByte(w, '\r' * kOnes) | hasByte(w, '\n' * kOnes) |
                hasByte(w, delimiter8_)) != 0;
      };
      for (; n >= 8; p += 8, n -= 8) {
        if (test(load8(p))) return true;
      }
      // The last eight bytes of the field, overlapping what was tested.
      return n > 0 && test(load8(field.data() + field.size() - 8));
    }
    for (; n > 0; ++p, --n) {
      if (special_[static_cast<unsigned char>(*p)]) return true;
    }
    return false;
  }

  static std::size_t countQuotes(std::string_view field) {
    const char* p = field.data();
    std::size_t n = field.size();
    std::size_t quotes = 0;
    for (; n >= 8; p += 8, n -= 8) {
      // One high bit per quote: shifted down and summed by the multiply.
      quotes += static_cast<std::size_t>(((equalBytes(load8(p), '"' * kOnes) >> 7) * kOnes) >> 56);
    }
    for (; n > 0; ++p, --n) quotes += *p == '"';
    return quotes;
  }

  bool multiByteDelimiter_;
  std::string_view delimiter_;
  std::array<bool, 256> special_{};
  uint64_t delimiter8_ = 0;
};

// Copies a field inline: most are short, where a call to memcpy costs more
// than the copy. Reads and writes stay within the field's bytes.
inline __attribute__((always_inline)) char* put(char* out, std::string_view text) {
  const char* s = text.data();
  const std::size_t n = text.size();
  if (n >= 8) {
    if (n > 64) {
      std::memcpy(out, s, n);
      return out + n;
    }
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) std::memcpy(out + i, s + i, 8);
    if (i < n) std::memcpy(out + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(out, s, 4);
    std::memcpy(out + n - 4, s + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = s[i];
  }
  return out + n;
}

// Fields that are consecutive pieces of one text, one delimiter byte apart,
// are written as that stretch of text when none of them needs quotes: the
// common case of fields exported with the delimiter they were read with.
// A one-byte gap between two fields cannot span two allocations, so the gap
// bytes read here belong to the text the fields are cut from.
bool adjacent(std::string_view a, std::string_view b) {
  return a.data() != nullptr && b.data() != nullptr &&
         reinterpret_cast<uintptr_t>(a.data()) + a.size() + 1 ==
             reinterpret_cast<uintptr_t>(b.data());
}

// Fields [first, last) are adjacent; true when their stretch can be copied.
bool plainStretch(const std::vector<std::string_view>& cells, std::size_t first, std::size_t last,
                  char delimiter) {
  for (std::size_t i = first + 1; i < last; ++i) {
    if (cells[i].data()[-1] != delimiter) return false;
  }
  const char* q = cells[first].data();
  const char* end = cells[last - 1].data() + cells[last - 1].size();
  // No quote, CR or LF anywhere, and no delimiter but the gaps.
  const uint64_t d8 = static_cast<unsigned char>(delimiter) * kOnes;
  std::size_t delimiters = 0;
  if (!detail::countOutsideQuoting(q, end, delimiter, delimiters)) return false;
  for (; end - q >= 8; q += 8) {
    const uint64_t w = load8(q);
    if ((hasByte(w, '"' * kOnes) | hasByte(w, '\r' * kOnes) | hasByte(w, '\n' * kOnes)) != 0) {
      return false;
    }
    delimiters += static_cast<std::size_t>(((equalBytes(w, d8) >> 7) * kOnes) >> 56);
  }
  for (; q < end; ++q) {
    if (*q == '"' || *q == '\r' || *q == '\n') return false;
    delimiters += *q == delimiter;
  }
  if (delimiters != last - first - 1) return false;
  for (std::size_t i = first; i < last; ++i) {
    if (!cells[i].empty() && hasOuterWhiteSpace(cells[i])) return false;
  }
  return true;
}

// What both passes over the records need to know.
struct Layout {
  const Encoder& encoder;
  std::string_view delimiter;
  std::string_view lineEnding;
};

// First pass over rows [begin, end), whose first cell is number `k` of the
// whole list: the form of every field, and the bytes these rows take.
std::size_t measureRows(const Layout& layout, const Records& rows, std::size_t begin,
                        std::size_t end, std::size_t k, Form* forms) {
  const std::string_view delimiter = layout.delimiter;
  const bool singleByte = delimiter.size() == 1;
  std::size_t size = 0;
  std::vector<std::string_view> fields;  // one record's cells, read once
  for (std::size_t r = begin; r < end; ++r) {
    rows[r].Cells.copyTo(fields);
    const std::size_t n = fields.size();
    const bool alone = n == 1;
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      if (singleByte) {
        while (j < n && adjacent(fields[j - 1], fields[j])) ++j;
      }
      if (j - i >= 2 && plainStretch(fields, i, j, delimiter[0])) {
        forms[k + i] = Form::Stretch;
        for (std::size_t m = i + 1; m < j; ++m) forms[k + m] = Form::InStretch;
        size += static_cast<std::size_t>(fields[j - 1].data() + fields[j - 1].size() -
                                         fields[i].data());
      } else {
        for (std::size_t m = i; m < j; ++m) {
          std::size_t extra = 0;
          forms[k + m] = layout.encoder.formOf(fields[m], alone, extra);
          size += fields[m].size() + extra;
        }
        size += (j - i - 1) * delimiter.size();
      }
      if (i > 0) size += delimiter.size();
      i = j;
    }
    k += n;
    size += layout.lineEnding.size();
  }
  return size;
}

// Second pass: writes rows [begin, end) at `p` by the forms of the first.
void writeRows(const Layout& layout, const Records& rows, std::size_t begin,
               std::size_t end, std::size_t k, const Form* forms, char* p) {
  const std::string_view delimiter = layout.delimiter;
  std::vector<std::string_view> fields;  // one record's cells, read once
  for (std::size_t r = begin; r < end; ++r) {
    rows[r].Cells.copyTo(fields);
    const std::size_t n = fields.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view cell = fields[i];
      const Form form = forms[k + i];
      if (form == Form::InStretch) continue;
      if (i > 0) p = put(p, delimiter);
      switch (form) {
        case Form::Plain:
          p = put(p, cell);
          break;
        case Form::Quoted:
          *p++ = '"';
          p = put(p, cell);
          *p++ = '"';
          break;
        case Form::QuotedDoubled:
          *p++ = '"';
          for (char c : cell) {
            *p++ = c;
            if (c == '"') *p++ = '"';
          }
          *p++ = '"';
          break;
        case Form::Stretch: {
          std::size_t j = i + 1;
          while (j < n && forms[k + j] == Form::InStretch) ++j;
          const char* stretchEnd = fields[j - 1].data() + fields[j - 1].size();
          p = put(p, {cell.data(), static_cast<std::size_t>(stretchEnd - cell.data())});
          break;
        }
        case Form::InStretch:
          break;
      }
    }
    k += n;
    p = put(p, layout.lineEnding);
  }
}

// Cuts records into pieces of about `cellsPerPiece` cells each (a record
// is never split): the first record of each piece, and the list's end.
std::vector<std::size_t> pieceStarts(const Records& rows, std::size_t cellsPerPiece,
                                     std::size_t& cells) {
  std::vector<std::size_t> starts{0};
  std::size_t inPiece = 0;
  cells = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (inPiece >= cellsPerPiece) {
      starts.push_back(r);
      inPiece = 0;
    }
    const std::size_t n = rows[r].Cells.size();
    inPiece += std::max<std::size_t>(n, 1);
    cells += n;
  }
  starts.push_back(rows.size());
  return starts;
}

// Serialises records [begin, end) into `out` (replacing what it held), after
// `prefix`: the sizes first, so the text is written in one allocation with
// plain copies. `forms` is scratch space kept between calls.
void encodeRange(const Layout& layout, const Records& rows, std::size_t begin, std::size_t end,
                 std::string_view prefix, std::vector<Form>& forms, std::string& out) {
  std::size_t cells = 0;
  for (std::size_t r = begin; r < end; ++r) cells += rows[r].Cells.size();
  forms.resize(cells);
  const std::size_t size =
      prefix.size() + measureRows(layout, rows, begin, end, 0, forms.data());
  auto fill = [&](char* p, std::size_t) {
    p = put(p, prefix);
    writeRows(layout, rows, begin, end, 0, forms.data(), p);
    return size;
  };
  out.clear();
#if defined(__cpp_lib_string_resize_and_overwrite)
  out.resize_and_overwrite(size, fill);  // every byte is written once, none zero-filled first
#else
  out.resize(size);
  fill(out.data(), size);
#endif
}

// The pieces of one file between the threads that serialise them and the
// readers that take them in order. A ring of `ahead` slots bounds what is in
// memory: piece c is begun only once every reader is done with piece
// c - ahead, whose slot (and buffer) it takes over.
class PieceRing {
 public:
  PieceRing(std::size_t pieces, std::size_t ahead, std::size_t readers)
      : pieces_(pieces), slots_(ahead), readers_(readers) {}

  // The next piece to serialise and the buffer to serialise it into; false
  // once every piece is taken or the work has stopped.
  bool claim(std::size_t& piece, std::string*& buffer) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return stopped_ || next_ >= pieces_ || next_ < released_ + slots_.size();
    });
    if (stopped_ || next_ >= pieces_) return false;
    piece = next_++;
    buffer = &slots_[piece % slots_.size()].bytes;
    return true;
  }
  void done(std::size_t piece) {
    {
      std::lock_guard lock(mutex_);
      Slot& slot = slots_[piece % slots_.size()];
      slot.piece = piece;
      slot.ready = true;
      slot.left = readers_;
    }
    changed_.notify_all();
  }
  // Waits for `piece`; nullptr if the work stopped first.
  const std::string* await(std::size_t piece) {
    std::unique_lock lock(mutex_);
    Slot& slot = slots_[piece % slots_.size()];
    changed_.wait(lock, [&] { return stopped_ || (slot.ready && slot.piece == piece); });
    return stopped_ ? nullptr : &slot.bytes;
  }
  // One reader is done with `piece`; the last one frees its slot.
  void release(std::size_t piece) {
    {
      std::lock_guard lock(mutex_);
      Slot& slot = slots_[piece % slots_.size()];
      if (--slot.left > 0) return;
      slot.ready = false;
      ++released_;
    }
    changed_.notify_all();
  }
  void stop(std::exception_ptr failure) {
    {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = failure;
      stopped_ = true;
    }
    changed_.notify_all();
  }
  std::exception_ptr failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  struct Slot {
    std::string bytes;
    std::size_t piece = 0;
    bool ready = false;
    std::size_t left = 0;  // readers still to take it
  };
  const std::size_t pieces_;
  std::vector<Slot> slots_;
  const std::size_t readers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;      // the next piece to claim
  std::size_t released_ = 0;  // pieces every reader is done with (always the first ones)
  bool stopped_ = false;
  std::exception_ptr failure_;
};

// Below this many cells a second thread costs more to start than it saves.
constexpr std::size_t kCellsPerPart = 100'000;

}  // namespace

void EncodeInPieces(const Records& rows, const ExportOptions& options,
                    std::span<const PieceReader> readers, const PieceSettings& settings,
                    Progress* progress) {
  const Encoder encoder(options);
  const Layout layout{encoder, options.Delimiter, options.LineEnding};
  const std::string_view bom = options.Encoding == "utf8bom" ? "\xEF\xBB\xBF" : "";
  std::size_t cells = 0;
  const std::vector<std::size_t> starts =
      pieceStarts(rows, std::max<std::size_t>(1, settings.cellsPerPiece), cells);
  const std::size_t pieces = starts.size() - 1;
  if (readers.empty()) return;
  if (pieces == 0 && bom.empty()) return;
  const std::size_t workers = std::min(
      std::max<std::size_t>(1, pieces),
      settings.workers > 0 ? settings.workers : partsFor(cells, kCellsPerPart));

  // One thread: each piece serialised and handed to every reader in turn.
  auto oneThread = [&] {
    std::vector<Form> forms;
    std::string bytes;
    for (std::size_t c = 0; c < std::max<std::size_t>(pieces, 1); ++c) {
      if (pieces == 0) {
        bytes = bom;
      } else {
        encodeRange(layout, rows, starts[c], starts[c + 1], c == 0 ? bom : "", forms, bytes);
        if (progress != nullptr) progress->add(starts[c + 1] - starts[c]);
        if (cancelledNow(progress)) return;
      }
      for (const PieceReader& reader : readers) reader(bytes);
    }
  };
  if (workers == 1 || pieces <= 1) return oneThread();

  // Serialising threads fill the ring ahead of the readers: the first reader
  // runs here, each other one on a thread of its own, so that a digest and a
  // write take the same piece at once. A slot for each thread's piece in
  // hand and two ready for the readers keep every thread busy.
  PieceRing ring(pieces, workers + 2, readers.size());
  auto serialise = [&] {
    try {
      std::vector<Form> forms;
      std::size_t c = 0;
      std::string* buffer = nullptr;
      while (ring.claim(c, buffer)) {
        encodeRange(layout, rows, starts[c], starts[c + 1], c == 0 ? bom : "", forms, *buffer);
        if (progress != nullptr) progress->add(starts[c + 1] - starts[c]);
        if (cancelledNow(progress)) {
          ring.stop(nullptr);
          return;
        }
        ring.done(c);
      }
    } catch (...) {
      ring.stop(std::current_exception());
    }
  };
  // Takes every piece in order to each of `mine`.
  auto read = [&](std::span<const PieceReader> mine) {
    try {
      for (std::size_t c = 0; c < pieces; ++c) {
        const std::string* bytes = ring.await(c);
        if (bytes == nullptr) return;
        for (const PieceReader& reader : mine) {
          reader(*bytes);
          ring.release(c);
        }
      }
    } catch (...) {
      ring.stop(std::current_exception());
    }
  };
  std::vector<std::thread> threads;
  const auto joinAll = [&] {
    for (std::thread& t : threads) t.join();
  };
  try {
    threads.reserve(workers + readers.size());
    for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(serialise);
  } catch (const std::system_error&) {
  }
  if (threads.empty()) return oneThread();  // no thread to be had
  // Readers without a thread of their own take the pieces here, after the
  // first one.
  std::size_t own = 1;
  try {
    for (; own < readers.size(); ++own) {
      threads.emplace_back([&read, &readers, own] { read(readers.subspan(own, 1)); });
    }
  } catch (const std::system_error&) {
  }
  std::vector<PieceReader> here{readers[0]};
  here.insert(here.end(), readers.begin() + static_cast<std::ptrdiff_t>(own), readers.end());
  read(here);
  joinAll();
  if (std::exception_ptr failure = ring.failure()) std::rethrow_exception(failure);
}

std::string Encode(const Records& rows, const ExportOptions& options, Progress* progress) {
  std::string out;
  const PieceReader append = [&](std::string_view piece) { out.append(piece); };
  EncodeInPieces(rows, options, std::span(&append, 1), {}, progress);
  return out;
}

}  // namespace tabulix
