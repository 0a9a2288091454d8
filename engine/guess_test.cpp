#include "engine/guess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/document.h"

namespace tabulix {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TABULIX_TESTDATA) + "/codepages/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  EXPECT_TRUE(in.good() || in.eof()) << name;
  return out.str();
}

std::vector<std::string> names(const std::vector<EncodingCandidate>& candidates) {
  std::vector<std::string> out;
  for (const EncodingCandidate& c : candidates) out.push_back(c.Encoding);
  return out;
}

// Files written with iconv in each page: the page ranks first, and its
// sample is the file's own first lines beyond ASCII.
TEST(RankCodePages, PutsTheFilesOwnPageFirst) {
  struct Case {
    const char* file;
    const char* likeliest;
    const char* sampleStart;  // in the likeliest page's reading
  };
  const Case cases[] = {
      {"russian-windows1251.csv", "windows1251", "Тип счета;Номер;Владелец\nРасчётный;"},
      {"czech-polish-windows1250.csv", "windows1250", "Jméno,Město,Poznámka\nJiří Dvořák"},
      {"french-macroman.csv", "macroman", "François Lefèvre,Genève,Déjà payé\n"},
      {"french-windows1252.csv", "windows1252", "François Lefèvre,Genève,Déjà payé\n"},
      {"german-windows1252.csv", "windows1252", "Müller,Köln\nGrößer,Düsseldorf"},
#if !defined(_WIN32)
      {"japanese-shiftjis.csv", "shiftjis", "氏名,住所,備考\n山田太郎,"},
      {"chinese-gb18030.csv", "gb18030", "姓名,城市,备注\n张伟,"},
#endif
  };
  for (const Case& c : cases) {
    const std::vector<EncodingCandidate> ranked = rankCodePages(fixture(c.file));
    ASSERT_FALSE(ranked.empty()) << c.file;
    EXPECT_EQ(ranked.front().Encoding, c.likeliest) << c.file << ": " << testing::PrintToString(names(ranked));
    EXPECT_TRUE(ranked.front().Sample.starts_with(c.sampleStart)) << c.file << ": " << ranked.front().Sample;
  }
}

TEST(RankCodePages, OffersOnlyPagesThatReadEveryByte) {
  const std::string russian = fixture("russian-windows1251.csv");
  // 98 is undefined in Windows-1251 and Windows-1250, 81 in Windows-1252;
  // Mac Roman reads every byte.
  const std::vector<std::string> left = names(rankCodePages(russian + "\x98\x81\n"));
  EXPECT_EQ(left, std::vector<std::string>{"macroman"});
  // Nothing to choose between: bytes a Unicode form reads, ASCII, NUL.
  EXPECT_TRUE(rankCodePages("plain,ascii\n").empty());
  EXPECT_TRUE(rankCodePages(std::string("\xD2\xE8\0", 3)).empty());
}

TEST(RankCodePages, SamplesShowThreeLinesCutToEightyCharacters) {
  std::string bytes = "id,name\n";
  for (int i = 0; i < 5; ++i) bytes += std::to_string(i) + ",\xC0" + std::string(100, 'a') + "\r\n";
  const std::vector<EncodingCandidate> ranked = rankCodePages(bytes);
  ASSERT_FALSE(ranked.empty());
  const std::string line = "0,À" + std::string(77, 'a') + "\u2026";
  EXPECT_EQ(ranked.front().Encoding, "windows1252");
  EXPECT_EQ(ranked.front().Sample, line + "\n" + "1" + line.substr(1) + "\n" + "2" + line.substr(1));
}

// The finding names the likeliest page wherever it is another than the one
// used or tried, and a page chosen by name reads the records.
TEST(RankCodePages, TheDocumentNamesTheLikeliestAndReadsThePageChosen) {
  const std::string russian = fixture("russian-windows1251.csv");
  const Document guessed = Analyze(russian, "accounts.csv", {"auto", "auto", true, "strict"});
  EXPECT_EQ(guessed.Encoding, "windows1252");
  EXPECT_FALSE(guessed.EncodingConfirmed);
  ASSERT_FALSE(guessed.EncodingCandidates.empty());
  EXPECT_EQ(guessed.EncodingCandidates.front().Encoding, "windows1251");
  ASSERT_FALSE(guessed.Issues.empty());
  EXPECT_EQ(guessed.Issues.front().Code, "encoding-choice");
  EXPECT_TRUE(guessed.Issues.front().Message.ends_with(
      " The bytes read most likely as Windows-1251 (Cyrillic); compare the decoded samples of the "
      "candidates."))
      << guessed.Issues.front().Message;

  const Document chosen = Analyze(russian, "accounts.csv", {"windows1251", "auto", true, "strict"});
  EXPECT_EQ(chosen.Encoding, "windows1251");
  EXPECT_TRUE(chosen.EncodingConfirmed);
  EXPECT_EQ(chosen.Counts.count("encoding-choice"), 0u);
  ASSERT_GE(chosen.Rows.size(), 2u);
  EXPECT_EQ(std::string(chosen.Rows[0].Cells[0]), "Тип счета");
  EXPECT_EQ(std::string(chosen.Rows[1].Cells[2]), "Иванов Пётр Сергеевич");
  // The other readings stay offered beside the choice.
  EXPECT_EQ(chosen.EncodingCandidates, guessed.EncodingCandidates);

  // Refused by Windows-1252, read by Windows-1250: the error says what it
  // most likely is.
  const Document refused = Analyze(fixture("czech-polish-windows1250.csv"), "a.csv", {"", "", true, ""});
  ASSERT_FALSE(refused.Issues.empty());
  EXPECT_EQ(refused.Issues.front().Message,
            "Undefined Windows-1252 bytes detected. This encoding cannot safely represent the input. "
            "The bytes read most likely as Windows-1250 (Central European); compare the decoded "
            "samples of the candidates");
  // A Western file keeps the finding's own sentence.
  const Document western = Analyze(fixture("french-windows1252.csv"), "a.csv", {"", "", true, ""});
  ASSERT_FALSE(western.Issues.empty());
  EXPECT_EQ(western.Issues.front().Message, findingKind(Finding::EncodingChoice).message);
}

}  // namespace
}  // namespace tabulix
