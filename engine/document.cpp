#include "document.h"

#include <system_error>
#include <thread>

#include "decode.h"
#include "detect.h"
#include "parse.h"
#include "scan.h"
#include "text.h"

namespace tabulix {

namespace {
constexpr std::size_t kExcerptBytes = 4000;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
// Below this size a second thread costs more than hashing inline.
constexpr std::size_t kHashBesideBytes = 1 << 20;

// The SHA-256 digest of the raw bytes. It needs nothing but the bytes and
// takes about as long as decoding and scanning together, so for a large file
// it is computed on a thread of its own beside the rest of the analysis; the
// thread is always joined before the digest is read (or the call ends).
class Digest {
 public:
  explicit Digest(std::string_view bytes) : bytes_(bytes) {
    if (bytes.size() >= kHashBesideBytes) {
      try {
        thread_ = std::thread([this] { hex_ = sha256Hex(bytes_); });
        return;
      } catch (const std::system_error&) {
        // No thread to be had: hash here instead.
      }
    }
    hex_ = sha256Hex(bytes_);
  }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  ~Digest() { wait(); }

  std::string take() {
    wait();
    return std::move(hex_);
  }

 private:
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  std::string_view bytes_;
  std::string hex_;
  std::thread thread_;
};
}  // namespace

void Document::addIssue(Finding finding, int64_t row, int64_t column, std::string_view message) {
  const FindingKind& kind = findingKind(finding);
  const std::string_view code = kind.code;
  if (message.empty()) message = kind.message;
  auto it = Counts.find(code);
  if (it == Counts.end()) {
    Counts.emplace(std::string(code), 1);
  } else {
    ++it->second;
  }
  if (Issues.size() < kMaxStoredIssues) {
    Issues.push_back(
        Issue{std::string(code), std::string(kind.severity), std::string(message), row, column});
  }
}

std::string_view baseName(std::string_view path) {
  const std::size_t sep = path.find_last_of("/\\");
  if (sep != std::string_view::npos) return path.substr(sep + 1);
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return path.substr(2);
  }
  return path;
}

Document Analyze(std::string bytes, std::string_view name, const ParseOptions& options,
                 Extent extent) {
  return Analyze(std::make_shared<const std::string>(std::move(bytes)), name, options, nullptr,
                 extent);
}

namespace {
Document analyze(std::string_view raw, std::shared_ptr<TextStorage> storage, std::string_view name,
                 const ParseOptions& options, Progress* progress, Extent extent);
}  // namespace

Document Analyze(std::shared_ptr<const std::string> bytes, std::string_view name,
                 const ParseOptions& options, Progress* progress, Extent extent) {
  if (!bytes) bytes = std::make_shared<const std::string>();
  auto storage = std::make_shared<TextStorage>();
  storage->input = bytes;
  return analyze(*bytes, std::move(storage), name, options, progress, extent);
}

Document Analyze(std::string_view bytes, std::shared_ptr<const void> owner, std::string_view name,
                 const ParseOptions& options, Progress* progress, Extent extent) {
  auto storage = std::make_shared<TextStorage>();
  storage->owner = std::move(owner);
  return analyze(bytes, std::move(storage), name, options, progress, extent);
}

namespace {
Document analyze(std::string_view raw, std::shared_ptr<TextStorage> storage, std::string_view name,
                 const ParseOptions& options, Progress* progress, Extent extent) {

  Digest digest(raw);
  Document doc;
  doc.Name = std::string(baseName(name));
  doc.Bytes = static_cast<int64_t>(raw.size());
  doc.Header = options.Header;
  doc.QuoteMode = options.QuoteMode.empty() ? "strict" : options.QuoteMode;

  Decoded decoded = Decode(raw, options.Encoding);
  doc.Encoding = decoded.encoding;
  doc.EncodingConfirmed = decoded.confirmed;
  if (decoded.legacyBytes) doc.EncodingCandidates = rankCodePages(raw);
  // Where another page reads the bytes likelier than the one used or tried,
  // the encoding finding names it.
  const bool likelierPage =
      !doc.EncodingCandidates.empty() && doc.EncodingCandidates.front().Encoding != doc.Encoding;
  if (!decoded.ok()) {
    doc.addIssue(Finding::EncodingError, 0, 0,
                 likelierPage ? decoded.error->message() + ". " +
                                    likeliestNote(doc.EncodingCandidates.front().Encoding)
                              : decoded.error->message());
    doc.Storage = std::move(storage);
    doc.SHA256 = digest.take();
    return doc;
  }
  storage->converted = std::move(decoded.converted);
  const std::string_view text = decoded.text;  // points into input or converted

  // The line-ending style of a large text is taken on a thread of its own
  // beside the detection and the parse, which do not need it.
  std::string lineEnding;
  std::thread lineReader;
  if (text.size() >= kHashBesideBytes) {
    try {
      lineReader = std::thread([&lineEnding, text] { lineEnding = lineStyle(text); });
    } catch (const std::system_error&) {
    }
  }
  if (!lineReader.joinable()) lineEnding = lineStyle(text);
  struct Joined {
    std::thread& thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } joined{lineReader};

  if (text.size() <= kExcerptBytes) {
    doc.RawPreview = std::string(text);
  } else {
    const std::size_t k = cutPoint(text, kExcerptBytes);
    doc.RawPreview.reserve(k + kEllipsis.size());
    doc.RawPreview.append(text.substr(0, k));
    doc.RawPreview.append(kEllipsis);
  }

  if (!doc.EncodingConfirmed) {
    if (likelierPage) {
      doc.addIssue(Finding::EncodingChoice, 0, 0,
                   std::string(findingKind(Finding::EncodingChoice).message) + " " +
                       likeliestNote(doc.EncodingCandidates.front().Encoding) + ".");
    } else {
      doc.addIssue(Finding::EncodingChoice, 0, 0);
    }
  }

  // Detection and the parse under its choice may run side by side
  // (DetectAndParse); the findings are recorded in the pipeline's order.
  ParseResult parsed;
  if (progress != nullptr) progress->begin(Step::Parse, text.size());
  if (options.Delimiter.empty() || options.Delimiter == "auto") {
    DetectedParse detected = DetectAndParse(text, doc.QuoteMode, storage->arena, progress);
    doc.Delimiter = std::move(detected.detection.delimiter);
    doc.DelimiterConfirmed = detected.detection.confirmed;
    doc.Candidates = std::move(detected.detection.candidates);
    parsed = std::move(detected.parsed);
  } else {
    doc.Delimiter = options.Delimiter;
    doc.DelimiterConfirmed = isSupportedDelimiter(options.Delimiter);
    parsed = Parse(text, doc.Delimiter, doc.QuoteMode, storage->arena, OnMalformed::Recover, 0,
                   progress);
  }
  if (!doc.DelimiterConfirmed) {
    doc.addIssue(Finding::DelimiterChoice, 0, 0);
  }

  if (lineReader.joinable()) lineReader.join();
  doc.LineEnding = std::move(lineEnding);

  doc.Rows = std::move(parsed.rows);
  doc.RowCount = static_cast<int64_t>(doc.Rows.size());
  if (!parsed.ok()) {
    doc.addIssue(Finding::ParseError, 0, 0, parsed.error->message());
  } else if (extent == Extent::FirstPart) {
    // The file goes on past the size limit: its first part is diagnosed as
    // the records before a record limit are, and cannot be exported.
    doc.addIssue(Finding::ParseError, 0, 0, kFileTooLarge);
  } else {
    doc.Parsed = true;
  }
  // One finding per unreadable record; its line and field are in the message.
  doc.MalformedRows.reserve(parsed.malformed.size());
  for (const Malformed& m : parsed.malformed) {
    doc.MalformedRows.push_back(static_cast<int64_t>(m.record));
    doc.addIssue(Finding::MalformedRecord, static_cast<int64_t>(m.record) + 1, 0,
                 malformedRecordMessage(m.line, static_cast<int64_t>(m.column), m.reason));
  }
  if (doc.RowCount == 0) {
    doc.addIssue(Finding::EmptyFile, 0, 0);
  }
  if (doc.QuoteMode == "literal") {
    doc.addIssue(Finding::LiteralQuotes, 0, 0);
  }
  if (doc.LineEnding == "Mixed" || doc.LineEnding == "CR") {
    doc.addIssue(Finding::LineEndings, 0, 0);
  }

  if (progress != nullptr) progress->begin(Step::Scan, doc.Rows.size());
  if (!cancelledNow(progress)) doc.scan(doc.Rows, progress);
  doc.Preview = preview(doc.Rows, storage->arena);
  doc.Storage = std::move(storage);
  doc.SHA256 = digest.take();
  return doc;
}

}  // namespace

}  // namespace tabulix
