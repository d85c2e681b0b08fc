// Block and list translation through the real Apertium pipeline: the English to Spanish pair,
// and pairs whose mode is a small scripted stage where a fault must be shown.
#include "shell/translation/translation_sessions.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/foundation_test_support.h"

namespace translation {
namespace {

namespace fs = std::filesystem;
using Answers = std::vector<std::optional<Passage>>;

// Each test starts and ends with every session, remembered passage and owner forgotten, so no test
// sees another's memo or warm sessions; virtual time moves only as the loop is run or advanced.
class TranslationSessionsTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    TranslationSessions::testing::reset();
  }
  void TearDown() override {
    TranslationSessions::testing::reset();
    // Only scriptedPair sets modes_, so an empty path means the real pipeline was used and there
    // is no folder or variable to undo.
    if (!modes_.empty()) {
      unsetenv("VELTO_APERTIUM_MODES");
      fs::remove_all(modes_);
    }
    VirtualTimeTest::TearDown();
  }

  // An English to Spanish mode whose one stage is this Perl loop over NUL-ended requests.
  void scriptedPair(const std::string& body) {
    // The process id in the folder name keeps test processes running side by side from writing the
    // same stage.
    modes_ = fs::temp_directory_path() / ("velto-modes-" + std::to_string(getpid()));
    fs::create_directories(modes_);
    // The stage reads NUL-ended records, flushes each print, and echoes every record after the
    // body has changed it; an empty body echoes the text unchanged, and an exit in the body ends
    // the stage.
    std::ofstream(modes_ / "stage") << "#!/usr/bin/perl\n$/ = \"\\0\"; $| = 1;\nwhile (<STDIN>) {\n" << body << "\nprint;\n}\n";
    fs::permissions(modes_ / "stage", fs::perms::owner_all);
    // The mode file names the stage as the one step of the eng-spa pair.
    std::ofstream(modes_ / "eng-spa.mode") << (modes_ / "stage").string() << "\n";
    setenv("VELTO_APERTIUM_MODES", modes_.c_str(), 1);
  }

  // The then callback runs right after translateBlocks returns and before the loop turns, so a
  // cancel there lands while groups are still with the service or waiting; no answer within 120
  // seconds fails the test and yields an empty list.
  Answers blocks(const std::string& owner, std::vector<Passage> blocks, std::function<void()> then = nullptr) {
    std::optional<Answers> got;
    TranslationSessions::translateBlocks("en", "es", owner, std::move(blocks), [&](Answers a) { got = std::move(a); });
    if (then) then();
    loop().runUntil([&] { return got.has_value(); }, std::chrono::seconds(120));
    EXPECT_TRUE(got) << "no answer";
    return got.value_or(Answers{});
  }

  fs::path modes_;
};

// Letters outside blanks uppercased: a translation that keeps every marker.
constexpr const char* kUppercase = "s/(\\\\.)|(\\[[^\\]]*\\])|([a-z])/defined $1 ? $1 : defined $2 ? $2 : uc $3/ge;";

// The repeated passage gets the same answer as its first copy, the empty passage answers empty,
// and the three-piece passage keeps three pieces with its middle one translated on its own.
TEST_F(TranslationSessionsTest, APagesBlocksComeBackTranslatedWithTheirPiecesAndAreRemembered) {
  TranslationSessions::open("tab");
  Answers answers = blocks("tab", {{"The dog is big."}, {"I have a ", "red car", "."}, {"The dog is big."}, {}});
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], Passage{"El perro es grande."});
  ASSERT_TRUE(answers[1]);
  EXPECT_EQ(answers[1]->size(), 3u);
  EXPECT_EQ((*answers[1])[1], "coche rojo");
  EXPECT_EQ(answers[2], answers[0]);
  EXPECT_EQ(answers[3], Passage{});
  // Remembered blocks answer even an owner that was never opened; the others answer nothing.
  Answers again = blocks("stranger", {{"The dog is big."}, {"The cat is black."}});
  EXPECT_EQ(again[0], Passage{"El perro es grande."});
  EXPECT_EQ(again[1], std::nullopt);
}

// The stage dies on any request holding vc-gap; the expected answers show every passage still
// arrives uppercased with its pieces kept.
TEST_F(TranslationSessionsTest, AFailedPackIsTranslatedPassageByPassage) {
  scriptedPair(std::string("exit 1 if /vc-gap/;\n") + kUppercase);
  TranslationSessions::open("tab");
  Answers answers = blocks("tab", {{"one"}, {"two ", "three"}, {"four"}});
  EXPECT_EQ(answers, (Answers{Passage{"ONE"}, Passage{"TWO ", "THREE"}, Passage{"FOUR"}}));
}

// An empty body echoes the source, so the answer equals the passage and the memo count stays at
// zero.
TEST_F(TranslationSessionsTest, AnUnchangedTranslationIsAnsweredButNotRemembered) {
  scriptedPair("");
  TranslationSessions::open("tab");
  EXPECT_EQ(blocks("tab", {{"same words"}}), (Answers{Passage{"same words"}}));
  EXPECT_EQ(TranslationSessions::testing::memoCount(), 0u);
}

TEST_F(TranslationSessionsTest, AtMostEightGroupsAreInFlightAndCancellingAnswersTheRestWithNothing) {
  scriptedPair(kUppercase);
  std::vector<Passage> page;
  for (int i = 0; i < 30; ++i) page.push_back({"passage " + std::to_string(i) + " " + std::string(200, 'a')});
  TranslationSessions::open("all");
  Answers whole = blocks("all", page);
  EXPECT_EQ(TranslationSessions::testing::mostInFlight(), TranslationSessions::kInFlight);
  for (const auto& answer : whole) EXPECT_TRUE(answer);

  // Resetting clears the memo and the peak count, so the second run is not answered from what the
  // first one remembered.
  TranslationSessions::testing::reset();
  TranslationSessions::open("tab");
  // The expectation below means each long passage travels as its own group and the first eight are
  // already out when the cancel runs.
  Answers cut = blocks("tab", page, [] { TranslationSessions::cancel("tab"); });
  ASSERT_EQ(cut.size(), 30u);
  // The groups already with the service finish; the ones still waiting answer nothing.
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(cut[i].has_value(), i < TranslationSessions::kInFlight) << i;
  EXPECT_EQ(TranslationSessions::testing::inFlight(), 0u);
}

// With 5000 made-up passages in the memo, one new translation leaves a count of one, so the full
// memo was emptied before the new passage was stored.
TEST_F(TranslationSessionsTest, AFullMemoIsEmptiedBeforeTheNextOne) {
  scriptedPair(kUppercase);
  TranslationSessions::open("tab");
  TranslationSessions::testing::fillMemo(5000);
  EXPECT_EQ(blocks("tab", {{"new"}}), (Answers{Passage{"NEW"}}));
  EXPECT_EQ(TranslationSessions::testing::memoCount(), 1u);
}

// The list path opens one session for the pair; it survives 30 seconds of idle virtual time and is
// gone at 60.
TEST_F(TranslationSessionsTest, SessionsAreForgottenAMinuteAfterTheLastRun) {
  scriptedPair(kUppercase);
  std::optional<translation_service::Result<std::vector<std::optional<std::string>>>> got;
  TranslationSessions::translate("en", "es", {"a", "b", "c"}, [&](auto r) { got = std::move(r); });
  loop().runUntil([&] { return got.has_value(); }, std::chrono::seconds(60));
  ASSERT_TRUE(got && got->value);
  EXPECT_EQ(*got->value, (std::vector<std::optional<std::string>>{"A", "B", "C"}));
  EXPECT_EQ(TranslationSessions::testing::sessionCount(), 1u);
  loop().advance(std::chrono::seconds(30));
  EXPECT_EQ(TranslationSessions::testing::sessionCount(), 1u);
  loop().advance(std::chrono::seconds(30));
  EXPECT_EQ(TranslationSessions::testing::sessionCount(), 0u);
}

// The stage exits on every request, so the result holds no value and the session that served it is
// dropped.
TEST_F(TranslationSessionsTest, AFailedListFailsWholeAndDropsItsSession) {
  scriptedPair("exit 1;");
  std::optional<translation_service::Result<std::vector<std::optional<std::string>>>> got;
  TranslationSessions::translate("en", "es", {"a"}, [&](auto r) { got = std::move(r); });
  loop().runUntil([&] { return got.has_value(); }, std::chrono::seconds(60));
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->value);
  EXPECT_EQ(TranslationSessions::testing::sessionCount(), 0u);
}

}  // namespace
}  // namespace translation
