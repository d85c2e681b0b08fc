/*
 * Checks ControlApprovals against a fresh temporary folder per test: expiry at the boundary, the
 * 64-entry cap and its order, revoking, ignoring files that are not private, damaged or too large,
 * a folder others can write to, and the dictionary's units. Each check builds a new store, so
 * every load reads the file from disk.
 */
#include "shell/control/control_approvals.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/control/control_peer.h"

namespace control {
namespace {

namespace fs = std::filesystem;

// Builds an approval with name "n", signedBy "s" and no path, so that only key and times vary.
ControlApproval approval(const std::string& key, double added, std::optional<double> until = std::nullopt) {
  return ControlApproval{key, "n", "s", std::nullopt, added, until};
}

class ControlApprovalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp creates the folder with mode 0700, which PrivateFolder accepts.
    char pattern[] = "/tmp/velto-approvals-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path file() const { return folder_ / "VeltoControlApprovals.json"; }
  // chmod runs after writing, so each case sets the file's mode whatever the umask gave it.
  void write(const std::string& text, mode_t mode = 0600) {
    std::ofstream(file()) << text;
    ::chmod(file().c_str(), mode);
  }
  std::vector<std::string> keys(double now) {
    std::vector<std::string> out;
    for (const auto& a : store().load(now)) out.push_back(a.key);
    return out;
  }
  std::string contents() const {
    std::ifstream in(file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  ControlApprovals store() { return ControlApprovals(folder_.string()); }
  fs::path folder_;
};

// until is exclusive: at 100 an approval ending at 100 is gone, one ending at 101 stays, and one
// with no until stays for good.
TEST_F(ControlApprovalsTest, AnApprovalEndingNowIsGoneAndOneEndingLaterIsKept) {
  ASSERT_TRUE(store().save({approval("a", 1, 100), approval("b", 1, 101), approval("c", 1)}));
  EXPECT_EQ(keys(100), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Of 70 saved, k0 to k5 are dropped on load. add then loads 64, appends "new" and trims k6.
// Re-adding k7 removes it from the front half and appends it, so k8 comes first.
TEST_F(ControlApprovalsTest, AtMostSixtyFourAreKeptTheNewestLast) {
  std::vector<ControlApproval> seventy;
  for (int i = 0; i < 70; ++i) seventy.push_back(approval("k" + std::to_string(i), i));
  ASSERT_TRUE(store().save(seventy));
  auto loaded = store().load(1000);
  ASSERT_EQ(loaded.size(), 64u);
  EXPECT_EQ(loaded.front().key, "k6");
  ASSERT_TRUE(store().add(approval("new", 2000), 1000));
  loaded = store().load(1000);
  ASSERT_EQ(loaded.size(), 64u);
  EXPECT_EQ(loaded.front().key, "k7");
  EXPECT_EQ(loaded.back().key, "new");
  // The same key again replaces the old one and moves it to the end.
  ASSERT_TRUE(store().add(approval("k7", 3000), 1000));
  loaded = store().load(1000);
  EXPECT_EQ(loaded.front().key, "k8");
  EXPECT_EQ(loaded.back().key, "k7");
}

// Revoking "zzz" leaves the bytes alone, including "a", which expired at 5. Revoking "b" rewrites
// the list without the expired "a", so nothing is left.
TEST_F(ControlApprovalsTest, RevokingAnAbsentKeyWritesNothing) {
  ASSERT_TRUE(store().save({approval("a", 1, 5), approval("b", 1)}));
  std::string before = contents();
  EXPECT_FALSE(store().revoke("zzz", 10));
  EXPECT_EQ(contents(), before);  // the expired entry stays too
  EXPECT_TRUE(store().revoke("b", 10));
  EXPECT_TRUE(store().load(10).empty());
}

TEST_F(ControlApprovalsTest, FilesThatArentPrivateOrWellFormedAreIgnoredWhole) {
  const std::string ignored = "VeltoControlApprovals.json isn't a private file of yours, so Velto ignores it.";
  const std::string damaged = "VeltoControlApprovals.json is damaged, so Velto ignores it.";
  const std::string good = R"([{"key":"a","name":"n","signedBy":"s","added":1}])";
  // Each case gives the file's text and mode and the expected problem and count. The same good
  // text with mode 0644 is ignored, and null path and until are accepted.
  struct Case {
    std::string text;
    mode_t mode;
    std::optional<std::string> problem;
    size_t count;
  } cases[] = {
      {good, 0600, std::nullopt, 1},
      {good, 0644, ignored, 0},
      {R"([{"key":"a","name":"n","added":1}])", 0600, damaged, 0},
      {R"([{"key":"a","name":"n","signedBy":"s","added":1,"path":null,"until":null}])", 0600, std::nullopt, 1},
      {"[1]", 0600, damaged, 0},
      {"", 0600, damaged, 0},
  };
  for (const Case& c : cases) {
    write(c.text, c.mode);
    ControlApprovals s = store();
    EXPECT_EQ(s.load(10).size(), c.count) << c.text;
    EXPECT_EQ(s.problem(), c.problem) << c.text;
  }
  // A file of the largest size is read; one byte more is ignored.
  std::string padded = good;
  // Padding before the closing bracket brings the text to exactly kMaxBytes, and the added space
  // makes it one byte over.
  padded.insert(padded.size() - 1, std::string(ControlApprovals::kMaxBytes - good.size(), ' '));
  write(padded);
  EXPECT_EQ(store().load(10).size(), 1u);
  write(padded + " ");
  ControlApprovals s = store();
  EXPECT_TRUE(s.load(10).empty());
  EXPECT_EQ(s.problem(), ignored);
  // The next save writes it again, private.
  write(good, 0644);
  ASSERT_TRUE(store().add(approval("b", 2), 10));
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(keys(10), std::vector<std::string>{"b"});
}

// With the folder at 0777, load and save both fail in openFolder, so nothing loads and add returns
// false.
TEST_F(ControlApprovalsTest, AFolderOthersCanWriteToHoldsNoApprovals) {
  ASSERT_TRUE(store().save({approval("a", 1)}));
  ::chmod(folder_.c_str(), 0777);
  ControlApprovals s = store();
  EXPECT_TRUE(s.load(10).empty());
  EXPECT_EQ(s.problem(), "Others can write to the data folder " + folder_.string() + ".");
  EXPECT_FALSE(s.add(approval("b", 1), 10));
}

// A peer with only a path yields name "tool" and the unsigned text. 1.5 s and 3.0 s come out as
// 1500 and 3000 ms.
TEST(ControlApproval, ItsDictionaryGivesTimesInMilliseconds) {
  ControlPeer peer;
  peer.path = std::string("/usr/bin/tool\u202e");
  auto a = ControlApproval::of(peer, "code:ab:/usr/bin/tool", 1.5, 3.0);
  EXPECT_EQ(a.path, "/usr/bin/tool");
  EXPECT_EQ(a.name, "tool");
  auto d = a.dictionary();
  EXPECT_EQ(*d.find("added"), velto::Value(1500.0));
  EXPECT_EQ(*d.find("until"), velto::Value(3000.0));
  EXPECT_EQ(*d.find("signedBy"), velto::Value("Not signed by an identified developer"));
}

}  // namespace
}  // namespace control
