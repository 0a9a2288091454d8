// Writes the two benchmark files into the directory given (bench/data):
//   mixed-16mib.csv  just under 16 MiB of UTF-8 comma-separated records as a
//                    spreadsheet export writes them: a header and about
//                    95,000 records of 10 fields, quoted fields, doubled
//                    quotes, line breaks inside cells, leading-zero ids and
//                    a few formula-like cells; CR LF between records.
//   mixed-16mib-semicolon.csv, mixed-16mib-tab.tsv
//                    the same records under the semicolon and the tab.
//   limit-100k.csv   100,000 records (header included) of 10 short fields:
//                    exactly the record limit and the cell limit.
// The generator has its own fixed-seed random source, so every machine
// writes the same bytes.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {  // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(unsigned percentTenths) { return below(1000) < percentTenths; }
  template <std::size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[below(N)];
  }

 private:
  uint64_t state_;
};

const char* const kGiven[] = {"Anna",   "Jonas", "Mei",  "Olumide", "Søren",  "Zoë",
                              "Mateo",  "Ilse",  "Ravi", "Chloé",   "Tomasz", "Aiko",
                              "Fatima", "Lukas", "Nora", "Émile"};
const char* const kFamily[] = {"Berg",     "Nakamura",  "Okafor",  "Müller",      "García",
                               "Kowalski", "Dubois",    "Larsen",  "Rossi",       "Novák",
                               "Haddad",   "Lindqvist", "O'Brien", "Van der Meer"};
const char* const kCities[] = {"Zürich",  "São Paulo", "Kraków",    "Oslo",  "Lyon", "東京",
                               "Nairobi", "Montréal",  "Reykjavík", "Porto", "Graz", "Tartu"};
const char* const kWords[] = {"delivery",  "invoice",   "pending",   "paid",      "returned",
                              "priority",  "customer",  "warehouse", "backorder", "approved",
                              "discount",  "quarterly", "note",      "shipped",   "fragile",
                              "überprüft", "reçu",      "contract",  "renewal",   "account"};
const char* const kFormulaLike[] = {"=SUM(F2:F9)", "+49 30 1234567", "-12+4", "@lookup",
                                    "=HYPERLINK(\"x\")"};

std::string digits(Random& r, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('0' + r.below(10));
  return out;
}

// Quotes a cell the way an export does: doubled quotes inside.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string sentence(Random& r, std::size_t words) {
  std::string out;
  for (std::size_t i = 0; i < words; ++i) {
    if (i) out += ' ';
    out += r.pick(kWords);
  }
  return out;
}

std::string mixedRecord(Random& r, std::size_t n, char delimiter) {
  std::string rec;
  // id: leading zeros that a spreadsheet would drop
  rec += "000" + std::to_string(10000 + n);
  rec += delimiter;
  // name: "Family, Given" needs quotes; a nickname brings doubled quotes
  std::string name = std::string(r.pick(kFamily)) + ", " + r.pick(kGiven);
  if (r.chance(50)) name += " \"" + std::string(r.pick(kGiven)) + "\"";
  rec += quoted(name);
  rec += delimiter;
  rec += std::string(r.pick(kGiven)) + "." + digits(r, 3) + "@example.org";
  rec += delimiter;
  rec += r.pick(kCities);
  rec += delimiter;
  rec += std::to_string(r.below(100000)) + "." + digits(r, 2);
  rec += delimiter;
  rec += "2023-" + std::to_string(10 + r.below(3)) + "-" + std::to_string(10 + r.below(19));
  rec += delimiter;
  // description: quoted prose, sometimes with a comma, a quotation or a line break
  std::string note = sentence(r, 5 + r.below(6));
  if (r.chance(300)) note += ", " + sentence(r, 2);
  if (r.chance(80)) note += " \"" + sentence(r, 1) + "\"";
  if (r.chance(40)) note += "\n" + sentence(r, 3);
  rec += r.chance(700) ? quoted(note) : sentence(r, 3);
  rec += delimiter;
  rec += "SKU-" + digits(r, 6);
  rec += delimiter;
  rec += "0" + digits(r, 3) + " " + digits(r, 6);
  rec += delimiter;
  // comment: mostly short or empty, now and then formula-like
  if (r.chance(3)) {
    const std::string formula = r.pick(kFormulaLike);
    rec += formula.find('"') != std::string::npos ? quoted(formula) : formula;
  } else if (r.chance(500)) {
    rec += sentence(r, 1 + r.below(3));
  }
  return rec;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "tabulix_bench_generate: cannot write " << path << "\n";
    return false;
  }
  std::cout << path << ": " << bytes.size() << " bytes\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tabulix_bench_generate DIRECTORY\n";
    return 2;
  }
  const std::string dir = argv[1];

  // (a) records up to just under 16 MiB, the largest file the reader takes;
  // the same records under the semicolon and the tab as well.
  constexpr std::size_t kMixedBudget = 16'000'000;
  auto mixedFile = [&](char delimiter) {
    Random r(20240611);
    std::string header = "id,name,email,city,amount,date,description,sku,phone,comment\r\n";
    for (char& c : header) {
      if (c == ',') c = delimiter;
    }
    std::string mixed = header;
    std::size_t records = 0;
    for (;; ++records) {
      std::string rec = mixedRecord(r, records, delimiter) + "\r\n";
      if (mixed.size() + rec.size() > kMixedBudget) break;
      mixed += rec;
    }
    if (delimiter == ',') std::cout << "mixed-16mib.csv: header and " << records << " records\n";
    return mixed;
  };

  // (b) the header and 99,999 records: 100,000 records and 1,000,000 cells.
  Random s(7);
  std::string limit = "a,b,c,d,e,f,g,h,i,j\n";
  for (std::size_t n = 1; n < 100'000; ++n) {
    for (int f = 0; f < 10; ++f) {
      if (f) limit += ',';
      limit += f == 0
                   ? std::to_string(n)
                   : std::string(1, static_cast<char>('a' + s.below(26))) + digits(s, s.below(3));
    }
    limit += '\n';
  }

  return writeFile(dir + "/mixed-16mib.csv", mixedFile(',')) &&
                 writeFile(dir + "/mixed-16mib-semicolon.csv", mixedFile(';')) &&
                 writeFile(dir + "/mixed-16mib-tab.tsv", mixedFile('\t')) &&
                 writeFile(dir + "/limit-100k.csv", limit)
             ? 0
             : 1;
}
