// Writes one large benchmark file, streamed (never held whole in memory):
//   tabulix_bench_generate_large long BYTES FILE
//       about BYTES bytes of UTF-8 comma-separated records of 41 fields, as a
//       spreadsheet export of a wide sheet writes them: four groups of the
//       ten mixed fields of the 16 MiB benchmark (quoted names with doubled
//       quotes, line breaks inside cells, leading-zero ids, formula-like
//       cells) and a prose note of about 350 bytes; CR LF between records.
//       Records of about 1 KiB keep a 1 GiB file within the record and cell
//       limits (about 1,000,000 records and 41,000,000 cells).
//   tabulix_bench_generate_large wide FILE
//       a header and 1,048,575 records of 20 short fields: the record limit
//       at the width of an ordinary table.
// A fixed-seed random source, so every machine writes the same bytes.
#include <cstdint>
#include <cstdlib>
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

void digits(Random& r, std::size_t n, std::string& out) {
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('0' + r.below(10));
}

void quoted(const std::string& text, std::string& out) {
  out += '"';
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
}

std::string sentence(Random& r, std::size_t words) {
  std::string out;
  for (std::size_t i = 0; i < words; ++i) {
    if (i) out += ' ';
    out += r.pick(kWords);
  }
  return out;
}

// The ten fields of the 16 MiB benchmark's record.
void mixedFields(Random& r, std::size_t n, std::string& rec) {
  rec += "000";
  rec += std::to_string(10000 + n);
  rec += ',';
  std::string name = std::string(r.pick(kFamily)) + ", " + r.pick(kGiven);
  if (r.chance(50)) name += " \"" + std::string(r.pick(kGiven)) + "\"";
  quoted(name, rec);
  rec += ',';
  rec += r.pick(kGiven);
  rec += '.';
  digits(r, 3, rec);
  rec += "@example.org,";
  rec += r.pick(kCities);
  rec += ',';
  rec += std::to_string(r.below(100000));
  rec += '.';
  digits(r, 2, rec);
  rec += ",2023-" + std::to_string(10 + r.below(3)) + "-" + std::to_string(10 + r.below(19)) + ",";
  std::string note = sentence(r, 5 + r.below(6));
  if (r.chance(300)) note += ", " + sentence(r, 2);
  if (r.chance(80)) note += " \"" + sentence(r, 1) + "\"";
  if (r.chance(40)) note += "\n" + sentence(r, 3);
  if (r.chance(700)) {
    quoted(note, rec);
  } else {
    rec += sentence(r, 3);
  }
  rec += ",SKU-";
  digits(r, 6, rec);
  rec += ",0";
  digits(r, 3, rec);
  rec += ' ';
  digits(r, 6, rec);
  rec += ',';
  if (r.chance(3)) {
    const std::string formula = r.pick(kFormulaLike);
    if (formula.find('"') != std::string::npos) {
      quoted(formula, rec);
    } else {
      rec += formula;
    }
  } else if (r.chance(500)) {
    rec += sentence(r, 1 + r.below(3));
  }
}

int fail(const std::string& path) {
  std::cerr << "tabulix_bench_generate_large: cannot write " << path << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "long" && argc == 4) || (mode == "wide" && argc == 3))) {
    std::cerr << "usage: tabulix_bench_generate_large long BYTES FILE\n"
                 "       tabulix_bench_generate_large wide FILE\n";
    return 2;
  }
  const std::string path = argv[argc - 1];
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string chunk;
  std::size_t written = 0;
  std::size_t records = 0;
  auto flush = [&] {
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    written += chunk.size();
    chunk.clear();
  };

  if (mode == "long") {
    const std::size_t budget = std::strtoull(argv[2], nullptr, 10);
    Random r(20240611);
    for (int g = 0; g < 4; ++g) {
      chunk += g ? "," : "";
      chunk += "id,name,email,city,amount,date,description,sku,phone,comment";
    }
    chunk += ",note\r\n";
    std::string rec;
    for (;; ++records) {
      rec.clear();
      for (int g = 0; g < 4; ++g) {
        if (g) rec += ',';
        mixedFields(r, records * 4 + g, rec);
      }
      rec += ',';
      std::string note = sentence(r, 40 + r.below(20));
      if (r.chance(200)) {
        quoted(note + ", " + sentence(r, 4), rec);
      } else {
        rec += note;
      }
      rec += "\r\n";
      if (written + chunk.size() + rec.size() > budget) break;
      chunk += rec;
      if (chunk.size() >= (1u << 22)) flush();
    }
  } else {
    Random s(7);
    chunk += "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t\n";
    for (records = 1; records < 1'048'576; ++records) {
      for (int f = 0; f < 20; ++f) {
        if (f) chunk += ',';
        if (f == 0) {
          chunk += std::to_string(records);
        } else {
          chunk += static_cast<char>('a' + s.below(26));
          digits(s, s.below(6), chunk);
        }
      }
      chunk += '\n';
      if (chunk.size() >= (1u << 22)) flush();
    }
  }
  flush();
  out.close();
  if (!out) return fail(path);
  std::cout << path << ": " << written << " bytes, " << records << " records\n";
  return 0;
}
