/*
 * Tests HostEntry::read against real files in a temporary folder that each test makes its working
 * directory, checking the exact message of every refusal, the size limit and UTF-8 decoding. Table
 * cases also cover the two argument helpers, entryArgument and channelDescriptor.
 */
#include "plugin-host/host_entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velto::pluginhost {
namespace {

namespace fs = std::filesystem;

// Runs each test inside a fresh plug-in folder as the working directory.
class HostEntryTest : public ::testing::Test {
 protected:
  // The old working directory is saved before switching so TearDown can return to it before
  // removing the folder; mkdtemp fills in the XXXXXX suffix in place, which is why the pattern is
  // a writable array rather than a literal.
  void SetUp() override {
    previous_ = fs::current_path();
    char pattern[] = "/tmp/velto-entry-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    fs::current_path(folder_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(folder_);
  }
  // Writes the bytes exactly as given, so a test can place non-UTF-8 content such as a lone
  // Latin-1 byte.
  static void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  fs::path previous_, folder_;
};

TEST_F(HostEntryTest, ReadsAPlainPathThroughItsFolders) {
  writeFile("main.js", "let a = 'caf\xc3\xa9';");
  fs::create_directories("lib/inner");
  writeFile("lib/inner/x.js", "1");
  EXPECT_EQ(*HostEntry::read("main.js"), u"let a = 'caf\u00e9';");
  EXPECT_EQ(*HostEntry::read("lib/inner/x.js"), u"1");
}

TEST_F(HostEntryTest, RefusesEverythingButAPlainFileBelowTheFolder) {
  writeFile("main.js", "1");
  fs::create_directory("dir");
  fs::create_directory("real");
  writeFile("real/x.js", "1");
  // Both links point at targets inside the folder, so any refusal below comes from meeting a link
  // on the way, not from where it leads.
  fs::create_directory_symlink(folder_ / "real", "linked");
  fs::create_symlink(folder_ / "main.js", "link.js");
  writeFile("latin1.js", "caf\xe9");

  struct Case {
    std::string path;
    std::string message;
  };
  const std::string notPlain = " isn't a plain path inside the plugin's folder";
  // Paths that fail as text (empty, absolute, dot components, a doubled or trailing slash, an
  // embedded NUL) get the message naming --entry; paths that fail only while walking the folder
  // name just the path.
  const Case cases[] = {
      {"", "--entry " + notPlain},
      {"/etc/passwd", "--entry /etc/passwd" + notPlain},
      {"../main.js", "--entry ../main.js" + notPlain},
      {"./main.js", "--entry ./main.js" + notPlain},
      {"real//x.js", "--entry real//x.js" + notPlain},
      {"real/", "--entry real/" + notPlain},
      {std::string("ma\0in.js", 8), "--entry " + std::string("ma\0in.js", 8) + notPlain},
      {"linked/x.js", "linked/x.js isn't inside the plugin's folder"},
      {"main.js/x.js", "main.js/x.js isn't inside the plugin's folder"},
      {"link.js", "link.js wasn't found, or is a link"},
      {"missing.js", "missing.js wasn't found, or is a link"},
      {"dir", "dir isn't a file"},
      {"latin1.js", "latin1.js isn't UTF-8 text"},
  };
  for (const auto& c : cases) {
    const auto result = HostEntry::read(c.path);
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.error(), c.message);
  }
}

// limit is 16,777,216 bytes, so exact.js is read whole and over.js, one byte longer, is refused.
TEST_F(HostEntryTest, ReadsUpTo16MiB) {
  writeFile("exact.js", std::string(HostEntry::limit, ' '));
  writeFile("over.js", std::string(HostEntry::limit + 1, ' '));
  EXPECT_EQ(HostEntry::read("exact.js")->size(), HostEntry::limit);
  EXPECT_EQ(HostEntry::read("over.js").error(), "over.js is over 16 MB");
}

TEST(HostArguments, EntryArgument) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(entryArgument(Args{"--entry", "main.js"}), "main.js");
  // Only the first --entry counts; the later one is ignored.
  EXPECT_EQ(entryArgument(Args{"-x", "--entry", "a.js", "--entry", "b.js"}), "a.js");
  EXPECT_EQ(entryArgument(Args{"--entry"}), std::nullopt);
  EXPECT_EQ(entryArgument(Args{"main.js"}), std::nullopt);
  EXPECT_EQ(entryArgument(Args{}), std::nullopt);
}

TEST(HostArguments, ChannelDescriptor) {
  EXPECT_EQ(channelDescriptor(nullptr), 3);
  EXPECT_EQ(channelDescriptor(""), 3);
  EXPECT_EQ(channelDescriptor("abc"), 3);
  EXPECT_EQ(channelDescriptor("7x"), 3);
  // Eleven digits exceed the 32-bit range and fall back to 3, like any other malformed text.
  EXPECT_EQ(channelDescriptor("99999999999"), 3);
  EXPECT_EQ(channelDescriptor("7"), 7);
  EXPECT_EQ(channelDescriptor("+7"), 7);
  // A negative number is returned as parsed, not replaced by the default.
  EXPECT_EQ(channelDescriptor("-1"), -1);
  // Only a single sign is accepted.
  EXPECT_EQ(channelDescriptor("+-1"), 3);
}

}  // namespace
}  // namespace velto::pluginhost
