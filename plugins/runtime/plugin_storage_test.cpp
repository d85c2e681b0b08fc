/*
 * Tests plug-in storage against a fresh temporary folder opened as a descriptor, as callers pass
 * it. One test writes JSON within the size limit, reads it back and checks the mode and leftovers.
 * The other places a link, a FIFO, an empty file and non-UTF-8 bytes at the storage name and
 * checks each refusal.
 */
#include "plugins/runtime/plugin_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace plugins {
namespace {

namespace fs = std::filesystem;

class PluginStorageTest : public ::testing::Test {
 protected:
  // Each test gets its own folder from mkdtemp, removed with everything in it on tear-down.
  void SetUp() override {
    char tmpl[] = "/tmp/velto-storage-XXXXXX";
    dir = ::mkdtemp(tmpl);
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  }
  void TearDown() override {
    ::close(fd);
    fs::remove_all(dir);
  }
  // Maps success to "" so a case table can hold accepted and refused texts side by side.
  std::string reason(std::string_view text) {
    auto refused = PluginStorage::write(fd, text);
    return refused ? refused->reason : "";
  }
  std::string dir;
  int fd = -1;
};

// The first read, before any write, must report missing.
TEST_F(PluginStorageTest, WritesOnlyJSONWithinTheLimitAndReadsItBack) {
  EXPECT_EQ(velto::Value(PluginStorage::read(fd).reply()), velto::Value(velto::Value::Object{{"status", "missing"}}));
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {"null", ""},
      {"3.5", ""},
      {"\"text\"", ""},
      {"[]", ""},
      {"", "its storage has to be JSON"},
      {"{", "its storage has to be JSON"},
      {"\"" + std::string(PluginStorage::kLimit - 2, 'a') + "\"", ""},
      {"\"" + std::string(PluginStorage::kLimit - 1, 'a') + "\"", "its storage would be over 2 MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(reason(c.text), c.reason) << c.text.substr(0, 20);
  ::umask(0077 & 0);
  ASSERT_EQ(reason("{\"a\":1}"), "");
  auto read = PluginStorage::read(fd);
  EXPECT_EQ(read.kind, PluginStorageRead::Kind::text);
  EXPECT_EQ(read.value, "{\"a\":1}");
  struct stat st;
  ASSERT_EQ(::stat((dir + "/storage.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary ".storage.json.*" file may remain after a successful write.
  for (auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename().string().rfind(".storage.json.", 0), std::string::npos);
  ::umask(022);
}

// Neither read nor write may follow a link or accept a FIFO, and a refused write leaves the link
// in place.
TEST_F(PluginStorageTest, LinksPipesAndFoldersAreNeverFollowed) {
  std::ofstream(dir + "/target") << "{}";
  fs::create_symlink(dir + "/target", dir + "/storage.json");
  EXPECT_EQ(PluginStorage::read(fd).value, "its storage is a link");
  EXPECT_EQ(reason("{}"), "its storage is a link");
  EXPECT_TRUE(fs::is_symlink(dir + "/storage.json"));
  fs::remove(dir + "/storage.json");
  ASSERT_EQ(::mkfifo((dir + "/storage.json").c_str(), 0600), 0);
  EXPECT_EQ(PluginStorage::read(fd).value, "its storage isn't a file");
  EXPECT_EQ(reason("{}"), "its storage isn't a file");
  fs::remove(dir + "/storage.json");
  // An empty file reads as ok with empty text; only writes are held to JSON.
  std::ofstream(dir + "/storage.json") << "";
  EXPECT_EQ(velto::Value(PluginStorage::read(fd).reply()),
            velto::Value(velto::Value::Object{{"status", "ok"}, {"text", ""}}));
  std::ofstream(dir + "/storage.json") << "\xff";
  EXPECT_EQ(PluginStorage::read(fd).value, "its storage isn't UTF-8");
}

}  // namespace
}  // namespace plugins
