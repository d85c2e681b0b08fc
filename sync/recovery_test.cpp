/*
 * Tests the phrase reader and the recovery kit. The first test turns 32 repeated bytes into words,
 * types them back in several forgiving forms, and checks that each gives the same bytes; it then
 * checks the Problem for a wrong count and for unreadable words. The second test fixes LANG to
 * check the text kit's layout and date forms. It then decodes the QR PNG with an external decoder
 * command, and checks the PDF header and the preview's pixel size.
 */
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>

#include "base/command_testing.h"
#include "base/strings.h"
#include "sync/recovery_kit.h"
#include "sync/recovery_phrase.h"
#include "sync/sync_test_support.h"

namespace sync_app {
namespace {

using Problem = RecoveryPhrase::Problem;

// Words for 32 bytes all equal to `fill`, so each test works with a fixed phrase.
std::vector<std::string> wordsOf(uint8_t fill) {
  std::vector<uint8_t> e(32, fill);
  return RecoveryPhrase::words(e);
}

std::string join(const std::vector<std::string>& w, const std::string& sep = " ") {
  std::string out;
  for (size_t i = 0; i < w.size(); ++i) out += (i ? sep : "") + w[i];
  return out;
}

TEST(RecoveryPhraseTest, TypedPhrasesReadForgivinglyAndProblemsNameTheWord) {
  EXPECT_EQ(RecoveryPhrase::longestWord(), 8u);
  std::vector<std::string> words = wordsOf(0x5c);
  ASSERT_EQ(words.size(), 24u);
  std::vector<uint8_t> expected(32, 0x5c);
  // Returns the bytes as a string, or "problem", so one EXPECT_EQ covers both outcomes.
  auto secretOf = [](const std::string& typed) -> std::string {
    auto r = RecoveryPhrase::entropy(typed);
    if (auto* s = std::get_if<velto::SecretBytes>(&r)) return std::string(s->view());
    return "problem";
  };
  std::string plain = join(words);
  std::string expectedText(expected.begin(), expected.end());
  // Capitals, commas, the kit's numbering, line breaks, four-letter prefixes.
  std::string numbered;
  for (size_t i = 0; i < words.size(); ++i) numbered += std::to_string(i + 1) + ". " + words[i] + "\n";
  std::string capitals = plain;
  for (char& c : capitals) c = char(std::toupper(c));
  std::vector<std::string> prefixes;
  // Each word is cut to its first four letters, and these prefixes are expected to read back to
  // the same secret.
  for (auto& w : words) prefixes.push_back(w.substr(0, 4));
  for (const std::string& typed : {plain, join(words, ", "), numbered, capitals, join(prefixes)})
    EXPECT_EQ(secretOf(typed), expectedText) << typed;

  // Twenty-three copies of one word fail the count check before any word is looked up.
  std::vector<std::string> count23(23, words[0]);
  std::vector<std::string> accented = words, tooLong = words, outside = words, badChecksum = words;
  // "café" has a non-ASCII letter and "abandoning" is longer than the 8-letter limit checked
  // above, so both are screened out and reported as typed.
  accented[5] = "caf\u00e9";
  tooLong[7] = "abandoning";
  outside[2] = "velto";
  std::swap(badChecksum[0], badChecksum[1]);
  if (badChecksum == words) badChecksum[23] = words[0];
  struct Case {
    std::string typed;
    Problem problem;
  } cases[] = {
      {join(count23), {Problem::Kind::wordCount, 23, ""}},
      {"", {Problem::Kind::wordCount, 0, ""}},
      {join(accented), {Problem::Kind::unknownWord, 0, "caf\u00e9"}},
      {join(tooLong), {Problem::Kind::unknownWord, 0, "abandoning"}},
  };
  // Runs only the four entries of the array.
  for (size_t i = 0; i < 4; ++i) {
    auto r = RecoveryPhrase::entropy(cases[i].typed);
    ASSERT_TRUE(std::holds_alternative<Problem>(r)) << cases[i].typed;
    EXPECT_EQ(std::get<Problem>(r), cases[i].problem) << cases[i].typed;
  }
  // A plain lower-case word that is not on the list passes screening, and the core's refusal names
  // it by its index.
  auto r = RecoveryPhrase::entropy(join(outside));
  ASSERT_TRUE(std::holds_alternative<Problem>(r));
  EXPECT_EQ(std::get<Problem>(r), (Problem{Problem::Kind::unknownWord, 0, "velto"}));
}

TEST(RecoveryKitTest, TheTextHasItsThirtyEightLinesAndTheQRCodeDecodes) {
  auto words = wordsOf(0x11);
  // A US region makes createdDate write the month first.
  setenv("LANG", "en_US.UTF-8", 1);
  int64_t created = 1797465600;  // 2026-12-17 00:00 UTC, midday-safe in any zone below
  std::string kit = RecoveryKit::text(words, created + 12 * 3600, "Studio");
  auto lines = velto::strings::split(kit, "\n");
  ASSERT_EQ(lines.size(), 38u);
  EXPECT_EQ(lines[0], "Velto Recovery Kit");
  EXPECT_EQ(lines[1], "Created December 17, 2026 on Studio");
  EXPECT_EQ(lines[5], "1. Open Velto \u203a Settings \u203a General \u203a Sync, and choose the same sync folder.");
  // Single-digit numbers are padded with a leading space.
  EXPECT_EQ(lines[11], " 1. " + words[0]);
  EXPECT_EQ(lines[19], " 9. " + words[8]);
  EXPECT_EQ(lines[20], "10. " + words[9]);
  EXPECT_EQ(lines[34], "24. " + words[23]);
  EXPECT_EQ(lines[35], "");
  EXPECT_EQ(lines[37], "");
  // The kit's final empty line yields exactly one trailing newline, not two.
  EXPECT_EQ(kit.back(), '\n');
  EXPECT_NE(kit.substr(kit.size() - 2), "\n\n");
  setenv("LANG", "en_GB.UTF-8", 1);
  // With a GB region, the same moment comes out day first.
  EXPECT_EQ(RecoveryKit::createdDate(created + 12 * 3600), "17 December 2026");
  unsetenv("LANG");

  testing::ScratchFolder scratch;
  auto image = RecoveryKit::qrCode(words, 8);
  ASSERT_TRUE(image);
  auto png = RecoveryKit::png(*image);
  ASSERT_TRUE(png);
  testing::writeAll(scratch.path() / "qr.png", *png);
  std::string command = "zbarimg --quiet --raw '" + (scratch / "qr.png") + "'";
  auto decoded = velto::testing::runCommand(command);
  EXPECT_EQ(decoded.status, 0);
  // The decoder prints the QR text followed by a newline; that text is the words joined by single
  // spaces.
  EXPECT_EQ(decoded.output, join(words) + "\n");

  std::string pdf = RecoveryKit::pdf(words, created, "Studio");
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  EXPECT_NE(pdf.find("Velto Recovery Kit"), std::string::npos);  // the title in its information
  // The preview keeps the page's proportions at the screen's scale.
  auto preview = RecoveryKit::previewPNG(words, created, "Studio", 300, 2);
  ASSERT_TRUE(preview);
  auto be32 = [&](size_t at) {
    auto b = [&](size_t i) { return uint32_t(uint8_t((*preview)[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
  };
  // Bytes 16 and 20 of a PNG hold the big-endian width and height from its IHDR chunk, and 300
  // points at scale 2 is 600 pixels.
  EXPECT_EQ(be32(16), 600u);
  // 388.2 points × 2 is 776.5 pixels, which is truncated to 776.
  EXPECT_EQ(be32(20), 776u);  // 300 x 792 / 612 = 388.2 points
  // An infinite width makes the pixel size non-finite, and a negative width fails the positive
  // check.
  EXPECT_FALSE(RecoveryKit::previewPNG(words, created, "Studio", std::numeric_limits<double>::infinity(), 2));
  EXPECT_FALSE(RecoveryKit::previewPNG(words, created, "Studio", -1, 2));
}

}  // namespace
}  // namespace sync_app
