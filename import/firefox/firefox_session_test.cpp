#include "import/firefox/firefox_session.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <filesystem>

#include "import/import_result.h"
#include "import/test_support.h"

namespace velto_import {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes mozLz4(const std::string& json, int64_t declared = -1) {
  Bytes out = {'m', 'o', 'z', 'L', 'z', '4', '0', 0};
  uint32_t size = declared < 0 ? static_cast<uint32_t>(json.size()) : static_cast<uint32_t>(declared);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
  std::vector<char> block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(json.size()))));
  int n = LZ4_compress_default(json.data(), block.data(), static_cast<int>(json.size()), static_cast<int>(block.size()));
  out.insert(out.end(), block.begin(), block.begin() + n);
  return out;
}

std::string failure(const Bytes& bytes) {
  try {
    Firefox::decompressMozLz4(bytes);
  } catch (const ImportError& e) {
    return e.description();
  }
  return "";
}

TEST(FirefoxSession, ContainerRefusals) {
  const std::string json = R"({"windows":[]})";
  Bytes good = mozLz4(json);
  EXPECT_EQ(Firefox::decompressMozLz4(good), Bytes(json.begin(), json.end()));
  Bytes twelve(good.begin(), good.begin() + 12);
  Bytes badMagic = good;
  badMagic[7] = '1';
  Bytes truncated(good.begin(), good.end() - 3);
  struct Case {
    const char* name;
    Bytes in;
    const char* error;
  } cases[] = {
      {"twelve bytes", twelve, "Not a mozlz4 file"},
      {"wrong magic", badMagic, "Not a mozlz4 file"},
      {"size 0", mozLz4(json, 0), "Bad mozlz4 size"},
      {"size past 1 GiB", mozLz4(json, 0x40000000), "Bad mozlz4 size"},
      {"unpacks to less than declared", mozLz4(json, static_cast<int64_t>(json.size()) + 1), "Couldn't decompress the session store"},
      {"unpacks to more than declared", mozLz4(json, static_cast<int64_t>(json.size()) - 1), "Couldn't decompress the session store"},
      {"truncated block", truncated, "Couldn't decompress the session store"},
      // More than 255 bytes out per byte in can't be: refused before any buffer is made.
      {"size past what the block can hold", mozLz4(json, 0x3FFFFFFF), "Bad mozlz4 size"},
      {"size just past the block's bound",
       mozLz4(json, static_cast<int64_t>(good.size() - 12) * 255 + 256), "Bad mozlz4 size"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.in), c.error) << c.name;
}

OpenTabs read(const std::string& json) { return Firefox::session(Bytes(json.begin(), json.end())); }

TEST(FirefoxSession, TabsGroupsAndTheActiveTab) {
  OpenTabs open = read(R"({"windows":[
    {"selected":2,"tabs":[
       {"hidden":true,"entries":[{"url":"https://hidden.example"}]},
       {"index":0,"pinned":true,"groupId":"g1","lastAccessed":1700000000123,
        "entries":[{"url":"https://first.example","title":"First"},{"url":"https://second.example"}]},
       {"entries":[{"url":"https://a.example"},{"url":"https://last.example","title":"Last"}]},
       {"index":1,"entries":[{"title":"no address"},{"url":"https://other.example"}]},
       {"index":9,"entries":[{"url":"https://one.example"},{"url":"https://two.example"}]}],
     "groups":[{"id":"g1","name":"Work","color":"blue","collapsed":true},{"name":"no id"},{"id":"g2"}]},
    {"tabs":[{"entries":[{"url":"https://w2.example"}]}, 7], "groups":[{"id":"g3"}]},
    {"selected":0,"tabs":[{"entries":[{"url":"https://none.example"}]}]}]})");
  ASSERT_EQ(open.tabs.size(), 4u);
  const ImportedTab& first = open.tabs[0];
  EXPECT_EQ(first.url, "https://first.example");
  EXPECT_EQ(first.title, "First");
  EXPECT_TRUE(first.pinned && first.active);
  EXPECT_EQ(first.groupId, "g1");
  EXPECT_EQ(first.lastActive, 1700000000123.0);
  EXPECT_EQ(open.tabs[1].url, "https://last.example");
  EXPECT_FALSE(open.tabs[1].active);
  EXPECT_EQ(open.tabs[2].url, "https://two.example");
  EXPECT_EQ(open.tabs[3].url, "https://none.example");
  EXPECT_EQ(open.tabs[3].windowIndex, 2);
  EXPECT_FALSE(open.tabs[3].active);
  ASSERT_EQ(open.groups.size(), 3u);
  EXPECT_EQ(open.groups[0], (ImportedTabGroup{"g1", "Work", "blue", true}));
  EXPECT_EQ(open.groups[1], (ImportedTabGroup{"g2", "", "grey", false}));
  EXPECT_EQ(open.groups[2].id, "g3");  // a window whose tabs array is spoilt keeps its groups

  EXPECT_TRUE(read(R"({"windows":[]})").tabs.empty());
  for (const char* bad : {"[1]", R"({"windows":[1]})", R"({"window":[]})", "not json"}) {
    EXPECT_THROW(read(bad), ImportError) << bad;
  }
}

TEST(FirefoxSession, TheNewestFileWinsAndTiesGoToRecovery) {
  testing::Scratch dir;
  namespace fs = std::filesystem;
  EXPECT_FALSE(Firefox::sessionFile(dir.path()));
  std::string recovery = dir.write("sessionstore-backups/recovery.jsonlz4", "r");
  std::string main = dir.write("sessionstore.jsonlz4", "m");
  std::string previous = dir.write("sessionstore-backups/previous.jsonlz4", "p");
  auto t = fs::last_write_time(recovery);
  fs::last_write_time(main, t);
  fs::last_write_time(previous, t - std::chrono::seconds(10));
  EXPECT_EQ(Firefox::sessionFile(dir.path()), recovery);
  fs::last_write_time(previous, t + std::chrono::seconds(10));
  EXPECT_EQ(Firefox::sessionFile(dir.path()), previous);
}

}  // namespace
}  // namespace velto_import
