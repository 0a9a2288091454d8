// tabulix-cli at the engine's limits and one past them, on real files on
// disk: 1 GiB, 1,048,576 records, 16,384 fields, 50,000,000 cells. Each case
// checks what the user reads, the exit status, that a refused export leaves
// nothing behind, and records the peak memory of the process (printed, and
// kept as a test property).
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/sanitizer_test_support.h"

namespace {

using tabulix::kSanitized;
using tabulix::kThreadSanitized;

namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kLimitBytes = 1024 * kMiB;
constexpr std::size_t kLargeBytes = 16 * kMiB;

struct Outcome {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
  long peakKiB = 0;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CliLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("tabulix-limits-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Runs tabulix-cli with `args`, its output captured in files, and reads
  // the child's peak resident set size from wait4.
  // The child starts as a copy of the test process, so the test gives its
  // freed memory back first; what it still holds (a floor under the
  // figure) is printed beside it.
  Outcome cli(const std::string& label, const std::vector<std::string>& args) {
    ::malloc_trim(0);
    const long ownKiB = residentKiB();
    const std::string outPath = (dir_ / "stdout").string();
    const std::string errPath = (dir_ / "stderr").string();
    std::vector<std::string> all{TABULIX_CLI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    // fork rather than posix_spawn: a spawned child shares the test's
    // memory until it runs the program, and would inherit its peak.
    Outcome run;
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
      ::execv(TABULIX_CLI, argv.data());
      ::_exit(127);
    }
    if (pid < 0) {
      ADD_FAILURE() << "cannot start " << TABULIX_CLI;
      return run;
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) {
      ADD_FAILURE() << "wait4 failed";
      return run;
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakKiB = usage.ru_maxrss;  // kilobytes on Linux
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    std::printf("[ peak RSS ] %-32s %6.1f MiB  (test process %.1f MiB)\n", label.c_str(),
                run.peakKiB / 1024.0, ownKiB / 1024.0);
    RecordProperty("peak_rss_kib_" + label, std::to_string(run.peakKiB));
    return run;
  }

  static long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
  }

  // Names in the output folder: a refused export must leave it empty.
  std::vector<std::string> outputs() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "out")) names.push_back(e.path().filename().string());
    return names;
  }

  std::string out(const std::string& name) const { return (dir_ / "out" / name).string(); }

  fs::path dir_;
};

std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A two-column CSV of exactly `size` bytes and `records` records (header
// included), the filler spread over the records; ends with LF.
std::string csvOfSize(std::size_t size, std::size_t records) {
  std::string text = "id,text\n";
  const std::size_t body = size - text.size();
  const std::size_t each = body / (records - 1);
  std::size_t left = body;
  for (std::size_t r = 1; r < records; ++r) {
    const std::string id = std::to_string(r) + ",";
    const std::size_t length = r + 1 == records ? left : each;
    text += id;
    text.append(length - id.size() - 1, 'x');
    text += '\n';
    left -= length;
  }
  return text;
}

std::string lines(std::size_t count, const std::string& line) {
  std::string text;
  text.reserve(count * line.size());
  for (std::size_t i = 0; i < count; ++i) text += line;
  return text;
}

std::string record(std::size_t fields) {
  std::string line;
  for (std::size_t f = 0; f < fields; ++f) line += (f ? ",v" : "v");
  return line + "\n";
}

// The peak memory of a whole run may be a small multiple of the file, never
// more: the file is held once, cells are views into it.
void expectBoundedMemory(const Outcome& run, std::size_t inputBytes) {
  // Sanitizer shadow memory is no measure of the program. The test's other
  // checks still run and still fail it; it is reported skipped only for this.
  if (kSanitized) GTEST_SKIP() << "peak memory not checked: sanitizer shadow memory is no measure";
  EXPECT_LT(static_cast<std::size_t>(run.peakKiB) * 1024, 16 * inputBytes + 64 * kMiB)
      << "peak RSS " << run.peakKiB << " KiB for " << inputBytes << " input bytes";
}

TEST_F(CliLimits, ALargeFileIsReadAndExported) {
  const fs::path file = write("large.csv", csvOfSize(kLargeBytes, 80'000));
  ASSERT_EQ(fs::file_size(file), kLargeBytes);

  const Outcome diagnose = cli("diagnose 16 MiB", {"diagnose", "--json", file.string()});
  EXPECT_EQ(diagnose.status, 0) << diagnose.err;
  EXPECT_TRUE(has(diagnose.out, "\"bytes\":16777216")) << diagnose.out.substr(0, 300);
  EXPECT_TRUE(has(diagnose.out, "\"parsed\":true"));
  EXPECT_TRUE(has(diagnose.out, "\"rowCount\":80000"));
  // A file this large is hashed beside the rest of the analysis.
  const std::string digest = sha256(slurp(file));
  EXPECT_TRUE(has(diagnose.out, "\"sha256\":\"" + digest + "\""));
  expectBoundedMemory(diagnose, kLargeBytes);

  const Outcome exported = cli("export 16 MiB", {"export", "--output-encoding", "utf8", "--line-ending", "lf",
                                             "--json", file.string(), out("copy.csv")});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_TRUE(slurp(out("copy.csv")) == slurp(file));  // nothing to quote or change: the same bytes
  const std::string report = slurp(out("copy.csv.report.json"));
  EXPECT_TRUE(has(report, "\"outputRows\": 80000"));
  EXPECT_TRUE(has(report, "\"sourceSHA256\": \"" + digest + "\""));
  EXPECT_TRUE(has(report, "\"outputSHA256\": \"" + sha256(slurp(out("copy.csv"))) + "\""));
  expectBoundedMemory(exported, kLargeBytes);
}

// At the size limit itself the files are sparse (no disk, quick to make): a
// table at the start, then zero bytes. 1 GiB is read and diagnosed whole,
// its NUL bytes a finding. One byte more and the first GiB is read, ended
// after its last line (here the table's), and diagnosed with the limit as
// its parse error: the records are shown, the export is blocked and writes
// nothing, and no more than the limit is held.
TEST_F(CliLimits, OneGibibyteIsReadWholeAndPastItTheFirstPartIsDiagnosed) {
  if (kThreadSanitized) GTEST_SKIP() << "a gigabyte read under ThreadSanitizer measures its shadow memory";
  const std::string table = "id,amount\n1,=2\n2,3\n";
  const fs::path exact = write("exact.csv", table);
  const fs::path over = write("over.csv", table);
  fs::resize_file(exact, kLimitBytes);
  fs::resize_file(over, kLimitBytes + 1);

  const Outcome read = cli("diagnose 1 GiB", {"diagnose", "--json", exact.string()});
  EXPECT_EQ(read.status, 1) << read.err;
  EXPECT_TRUE(has(read.out, "\"bytes\":1073741824")) << read.out.substr(0, 300);
  EXPECT_TRUE(has(read.out, "NUL characters detected")) << read.out.substr(0, 600);

  const Outcome diagnose = cli("diagnose 1 GiB + 1", {"diagnose", over.string()});
  EXPECT_EQ(diagnose.status, 1) << diagnose.err;
  EXPECT_EQ(diagnose.err, "");
  EXPECT_TRUE(has(diagnose.out, "  Records       3 records, 2 fields expected (parsing did not complete)\n"))
      << diagnose.out;
  EXPECT_TRUE(has(diagnose.out, "  parse-error (error) x1: The selected file exceeds the 1 GiB limit\n"))
      << diagnose.out;
  EXPECT_TRUE(has(diagnose.out, "  formula-risk (warning) x1")) << diagnose.out;

  const Outcome exported = cli("export 1 GiB + 1", {"export", over.string(), out("copy.csv")});
  EXPECT_EQ(exported.status, 1);
  EXPECT_EQ(exported.err, "tabulix-cli: " + over.string() +
                              ": Parsing must succeed with at least one record before export.\n"
                              "tabulix-cli: hint: no option lifts this: The selected file exceeds "
                              "the 1 GiB limit\n");
  EXPECT_TRUE(outputs().empty());
  if (!kSanitized) {
    for (const Outcome* run : {&diagnose, &exported}) {
      EXPECT_LT(static_cast<std::size_t>(run->peakKiB) * 1024, kLimitBytes + 64 * kMiB);
    }
  }
}

// A file many times the limit costs no more: only its first GiB is read, by
// the single file's reader and by the batch's.
TEST_F(CliLimits, AHugeSparseFileIsDiagnosedOnItsFirstGibibyte) {
  if (kThreadSanitized) GTEST_SKIP() << "a gigabyte read under ThreadSanitizer measures its shadow memory";
  const fs::path file = write("huge.csv", "a,b\n1,2\n");
  fs::resize_file(file, 8ull * 1024 * kMiB);  // 8 GiB, sparse: no disk is used
  const Outcome run = cli("diagnose 8 GiB sparse", {"diagnose", "--json", file.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(has(run.out, "\"bytes\":8,")) << run.out.substr(0, 300);
  EXPECT_TRUE(has(run.out, "\"rowCount\":2,")) << run.out.substr(0, 600);
  EXPECT_TRUE(has(run.out, "\"message\":\"The selected file exceeds the 1 GiB limit\"")) << run.out;

  const Outcome batch = cli("diagnose 8 GiB sparse, jsonl", {"diagnose", "--format", "jsonl", file.string()});
  EXPECT_EQ(batch.status, 1);
  EXPECT_TRUE(has(batch.out, "\"document\":{")) << batch.out.substr(0, 300);
  EXPECT_TRUE(has(batch.out, "The selected file exceeds the 1 GiB limit")) << batch.out.substr(0, 600);
  if (!kSanitized) {
    for (const Outcome* r : {&run, &batch}) {
      EXPECT_LT(static_cast<std::size_t>(r->peakKiB) * 1024, kLimitBytes + 64 * kMiB);
    }
  }
}

TEST_F(CliLimits, AMillionRecordsExportAndReadBack) {
  const std::string text = "a,b\n" + lines(1'048'575, "1,=2\n");
  const fs::path file = write("records.csv", text);

  const Outcome diagnose = cli("diagnose 1,048,576 records", {"diagnose", "--json", file.string()});
  EXPECT_EQ(diagnose.status, 0) << diagnose.err;
  EXPECT_TRUE(has(diagnose.out, "\"parsed\":true"));
  EXPECT_TRUE(has(diagnose.out, "\"rowCount\":1048576"));
  EXPECT_TRUE(has(diagnose.out, "\"formula-risk\":1048575"));  // counted past the 200 stored issues
  expectBoundedMemory(diagnose, text.size());

  const Outcome exported = cli("export 1,048,576 records",
                           {"export", "--formula-protection", "--json", file.string(), out("copy.csv")});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_TRUE(has(exported.out, "\"remaining\":{}")) << exported.out;
  const std::string report = slurp(out("copy.csv.report.json"));
  EXPECT_TRUE(has(report, "\"inputRows\": 1048576"));
  EXPECT_TRUE(has(report, "\"outputRows\": 1048576"));

  // The copy is itself within the limits and reads back whole.
  const Outcome back = cli("diagnose the exported copy", {"diagnose", "--json", out("copy.csv")});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(has(back.out, "\"rowCount\":1048576"));
  EXPECT_TRUE(has(back.out, "\"encoding\":\"utf8bom\""));
  EXPECT_TRUE(has(back.out, "\"counts\":{}")) << back.out.substr(0, 800);
}

// Past the record limit the records read are still diagnosed: the findings
// cover them, the sentence says why the rest was not read.
TEST_F(CliLimits, OneRecordOverTheLimitIsDiagnosedAndBlocksTheExport) {
  const std::string text = "a,b\n" + lines(1'048'576, "1,=2\n");
  const fs::path file = write("records.csv", text);

  const Outcome diagnose = cli("diagnose 1,048,577 records", {"diagnose", "--json", file.string()});
  EXPECT_EQ(diagnose.status, 1);
  EXPECT_TRUE(has(diagnose.out, "\"message\":\"Tabulix supports at most 1,048,576 records\""));
  EXPECT_TRUE(has(diagnose.out, "\"parsed\":false"));
  EXPECT_TRUE(has(diagnose.out, "\"rowCount\":1048577"));  // the record over the limit is kept
  EXPECT_TRUE(has(diagnose.out, "\"formula-risk\":1048576"));

  const Outcome exported = cli("export 1,048,577 records", {"export", file.string(), out("copy.csv")});
  EXPECT_EQ(exported.status, 1);
  EXPECT_EQ(exported.err, "tabulix-cli: " + file.string() +
                              ": Parsing must succeed with at least one record before export.\n"
                              "tabulix-cli: hint: no option lifts this: Tabulix supports at most "
                              "1,048,576 records\n");
  EXPECT_TRUE(outputs().empty());
}

TEST_F(CliLimits, SixteenThousandFieldsAndOneMore) {
  const std::string wide = record(16'384);
  const fs::path exact = write("exact.csv", wide + wide + wide);
  const Outcome ok = cli("diagnose 16,384 fields", {"diagnose", "--json", exact.string()});
  EXPECT_EQ(ok.status, 0) << ok.out.substr(0, 400);
  EXPECT_TRUE(has(ok.out, "\"parsed\":true"));
  EXPECT_TRUE(has(ok.out, "\"maxColumns\":16384"));
  const Outcome exported = cli("export 16,384 fields", {"export", exact.string(), out("copy.csv")});
  EXPECT_EQ(exported.status, 0) << exported.err;

  // The third record has a field too many: the two before it are kept.
  const fs::path over = write("over.csv", wide + wide + record(16'385) + wide);
  const Outcome refused = cli("diagnose 16,385 fields", {"diagnose", "--json", over.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(has(refused.out, "Tabulix supports at most 16,384 fields in a record"));
  EXPECT_TRUE(has(refused.out, "\"rowCount\":2"));
  const Outcome blocked = cli("export 16,385 fields", {"export", over.string(), out("copy2.csv")});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err, "tabulix-cli: " + over.string() +
                             ": Parsing must succeed with at least one record before export.\n"
                             "tabulix-cli: hint: no option lifts this: Tabulix supports at most "
                             "16,384 fields in a record\n");
  std::vector<std::string> names = outputs();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"copy.csv", "copy.csv.report.json"}));
  EXPECT_FALSE(fs::exists(out("copy2.csv")));
  EXPECT_FALSE(fs::exists(out("copy2.csv.report.json")));
}

TEST_F(CliLimits, FiftyMillionCellsAndOneMore) {
  // Records of 16,384 empty fields (a line of commas), and an empty line
  // whose single empty cell counts too: 3,051 * 16,384 + 12,415 + 1 cells.
  const std::string rows = lines(3'051, std::string(16'383, ',') + "\n");
  const std::string last = std::string(12'414, ',') + "\n";
  const std::string exactText = rows + "\n" + last;
  const fs::path exact = write("exact.csv", exactText);
  const Outcome ok = cli("diagnose 50,000,000 cells", {"diagnose", "--json", "--no-header", exact.string()});
  EXPECT_EQ(ok.status, 0);
  EXPECT_TRUE(has(ok.out, "\"parsed\":true")) << ok.out.substr(0, 600);
  EXPECT_TRUE(has(ok.out, "\"rowCount\":3053"));
  expectBoundedMemory(ok, exactText.size());
  const Outcome exported = cli("export 50,000,000 cells",
                           {"export", "--no-header", "--keep-uneven", exact.string(), out("copy.csv")});
  EXPECT_EQ(exported.status, 0) << exported.err;

  // One more empty line before the last record: the last cell is over.
  const fs::path over = write("over.csv", rows + "\n\n" + last);
  const Outcome refused = cli("diagnose 50,000,001 cells", {"diagnose", "--json", "--no-header", over.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(has(refused.out, "Tabulix supports at most 50,000,000 cells"));
  EXPECT_TRUE(has(refused.out, "\"parsed\":false"));
  EXPECT_TRUE(has(refused.out, "\"rowCount\":3053"));  // the last record is not kept
  const Outcome blocked =
      cli("export 50,000,001 cells", {"export", "--no-header", "--keep-uneven", over.string(), out("copy2.csv")});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_FALSE(fs::exists(out("copy2.csv")));
  EXPECT_FALSE(fs::exists(out("copy2.csv.report.json")));
}

// The widest repair: padding 100,000 records to the 256 fields of one of
// them turns a 0.2 MB file into 25.6 million cells. The plan holds every
// padded record until the export, so this is the most memory a file within
// the limits can ask for.
TEST_F(CliLimits, PaddingEveryRecordToTheWidestStaysBounded) {
  if (kSanitized) GTEST_SKIP() << "a gigabyte of sanitizer shadow memory proves nothing here";
  std::string header;
  for (int f = 1; f <= 256; ++f) header += (f > 1 ? ",h" : "h") + std::to_string(f);
  const fs::path file = write("narrow.csv", header + "\n" + lines(99'999, "x\n"));

  const Outcome exported = cli("export padded to 256 fields",
                               {"export", "--delimiter", "comma", "--pad-rows", "--output-encoding", "utf8",
                                "--line-ending", "lf", "--json", file.string(), out("wide.csv")});
  EXPECT_EQ(exported.status, 0) << exported.err;
  // 99,999 records of "x" and 255 empty fields: 255 commas and LF each.
  EXPECT_EQ(fs::file_size(out("wide.csv")), header.size() + 1 + 99'999 * (1 + 255 + 1));
  EXPECT_TRUE(has(slurp(out("wide.csv.report.json")), "\"count\": 99999"));
  EXPECT_LT(exported.peakKiB, 1024L * 1024) << "peak RSS " << exported.peakKiB << " KiB";
}

}  // namespace
