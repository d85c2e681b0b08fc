/*
 * Exercises ConfigFolder against real files in the fixture's config and data folders: the name
 * rules, every status readRegularFile answers, when a stamp appears, that replace leaves no
 * temporary file behind, and which schema files writeSchemas writes and in what order. The UTF-8
 * check that readRegularFile depends on is tested on its own at the end.
 */
#include "base/utf8.h"
#include "shell/services/config_folder.h"

#include <gmock/gmock.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/services/services_test_support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;
namespace ConfigFolder = services::ConfigFolder;

class ConfigFolderTest : public services::testing::ServicesTest {
 protected:
  // Returns only the status string; the defaulted flag lets most cases ignore stamps.
  std::string statusOf(const std::string& path, bool stamped = false) {
    return ConfigFolder::readRegularFile(path, stamped)["status"].asString();
  }
};

TEST_F(ConfigFolderTest, ReadableNamesAreTheThreeKindsAndNothingElse) {
  struct Case {
    const char* name;
    bool readable;
  } cases[] = {
      {"config.json", true},       {"hooks.json", true},          {"themes/dark.json", true},
      {"themes/0-a_b.json", true}, {"Config.json", false},        {"themes/Dark.json", false},
      {"themes/a/b.json", false},  {"themes/../config.json", false}, {"themes/_x.json", false},
      {"other.json", false},       {"themes/dark.json\n", false},    {"themes/.json", false},
      {"themes/a.json", true},     {"themes/a.json.json", false},   {"themes/a-.json", true},
  };
  // Each expectation is tagged with its name, so a failure shows which case broke.
  for (const auto& c : cases) EXPECT_EQ(ConfigFolder::isReadableName(c.name), c.readable) << c.name;
  // A very long name is judged like a short one, without running out of stack.
  std::string longStem(200000, 'a');
  EXPECT_TRUE(ConfigFolder::isReadableName("themes/" + longStem + ".json"));
  // Adding one capital after the long stem means the whole stem is scanned before the refusal.
  EXPECT_FALSE(ConfigFolder::isReadableName("themes/" + longStem + "A.json"));
}

TEST_F(ConfigFolderTest, ReadsAnswerTheirStatus) {
  fs::create_directories(config + "/config.json.d");
  put(config + "/plain", "x");
  put(config + "/empty", "");
  // Three bytes that are not valid UTF-8, so the read ends as "unreadable" despite a successful
  // read.
  put(config + "/bad", std::string("a\xC3\x28", 3));
  // "exact" and "over" bracket kFileLimit by one byte: the first is "ok", the second "tooBig".
  put(config + "/exact", std::string(ConfigFolder::kFileLimit, 'a'));
  put(config + "/over", std::string(ConfigFolder::kFileLimit + 1, 'a'));
  // readRegularFile follows the link, so it answers with the plain file's text.
  fs::create_symlink(config + "/plain", config + "/link");
  // Opening a FIFO with O_NONBLOCK returns at once, and fstat then reports it as not a regular
  // file.
  ASSERT_EQ(::mkfifo((config + "/pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* status;
  } cases[] = {
      {config + "/plain", "ok"},         {config + "/empty", "ok"},   {config + "/link", "ok"},
      {config + "/exact", "ok"},         {config + "/over", "tooBig"}, {config + "/bad", "unreadable"},
      {config + "/config.json.d", "notFile"}, {config + "/pipe", "notFile"}, {config + "/none", "missing"},
      {config + "/plain/below", "missing"},
  };
  // "/plain/below" has a file as its parent, so open fails with ENOTDIR, which also maps to
  // "missing".
  for (const auto& c : cases) EXPECT_EQ(statusOf(c.path), c.status) << c.path;
  EXPECT_EQ(ConfigFolder::readRegularFile(config + "/link", false)["text"].asString(), "x");
  EXPECT_EQ(ConfigFolder::readRegularFile(config + "/empty", false)["text"].asString(), "");
}

TEST_F(ConfigFolderTest, StampsOnlyWhatWasAskedAndOnlyOkOrMissing) {
  put(config + "/hooks.json", "{}");
  auto ok = ConfigFolder::readRegularFile(config + "/hooks.json", true);
  EXPECT_EQ(ok["status"].asString(), "ok");
  int fd = ::open((config + "/hooks.json").c_str(), O_RDONLY);
  // The expected stamp comes from testStamp on a second descriptor of the same, unchanged file.
  EXPECT_EQ(ok["stamp"].asString(), services::testing::testStamp(fd));
  ::close(fd);
  // An unstamped read carries no "stamp" key at all, not even an empty one.
  EXPECT_FALSE(ConfigFolder::readRegularFile(config + "/hooks.json", false).contains("stamp"));

  auto missing = ConfigFolder::readRegularFile(config + "/gone.json", true);
  EXPECT_EQ(missing["status"].asString(), "missing");
  EXPECT_EQ(missing["stamp"].asString(), "missing");
  // A parent that is a file is "missing" too, but nothing says the file doesn't exist.
  EXPECT_FALSE(ConfigFolder::readRegularFile(config + "/hooks.json/x", true).contains("stamp"));
  fs::create_directories(config + "/dir");
  // A folder opens and gets "notFile", which is neither "ok" nor "missing", so no stamp is added.
  EXPECT_FALSE(ConfigFolder::readRegularFile(config + "/dir", true).contains("stamp"));
}

TEST_F(ConfigFolderTest, ReplaceLeavesNoTemporaryFileOnSuccessOrFailure) {
  fs::create_directories(config);
  ConfigFolder::replace(config + "/a.json", "new");
  EXPECT_EQ(contents(config + "/a.json"), "new");
  fs::create_directories(config + "/dir/inside");  // a rename over a non-empty folder fails
  // The temporary file was created beside "dir" and has to be unlinked after the rename fails.
  EXPECT_THROW(ConfigFolder::replace(config + "/dir", "x"), ConfigFolder::WriteError);
  // Here creating the temporary file itself fails, because its folder does not exist.
  EXPECT_THROW(ConfigFolder::replace(config + "/missing/a.json", "x"), ConfigFolder::WriteError);
  std::vector<std::string> names;
  // Listing the folder catches any dot-prefixed temporary file left behind by the three calls.
  for (const auto& e : fs::directory_iterator(config)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("a.json", "dir"));
}

TEST_F(ConfigFolderTest, WriteSchemasWritesOnlyChangedSchemaFiles) {
  std::map<std::string, std::string> schemas{
      {"config.schema.json", "{\"c\":1}"}, {"theme.schema.json", "{\"t\":1}"}, {"notes.json", "ignored"}};
  // No configuration folder: only the data folder's copy, and the configuration folder stays absent.
  EXPECT_THAT(ConfigFolder::writeSchemas(schemas),
              ElementsAre(data + "/config-schema/config.schema.json", data + "/config-schema/theme.schema.json"));
  // writeSchemas never creates the configuration folder.
  EXPECT_FALSE(fs::exists(config));
  EXPECT_FALSE(fs::exists(data + "/config-schema/notes.json"));
  // With unchanged contents every file is skipped, so the second call writes nothing.
  EXPECT_THAT(ConfigFolder::writeSchemas(schemas), IsEmpty());

  fs::create_directories(config);
  schemas["theme.schema.json"] = "{\"t\":2}";
  // config.schema.json is unchanged in the data folder and skipped there but new in the
  // configuration folder; the data folder's paths come first.
  EXPECT_THAT(ConfigFolder::writeSchemas(schemas),
              ElementsAre(data + "/config-schema/theme.schema.json", config + "/config.schema.json",
                          config + "/theme.schema.json"));
  EXPECT_EQ(contents(config + "/theme.schema.json"), "{\"t\":2}");
  // A map holding only non-schema names writes nothing.
  EXPECT_THAT(ConfigFolder::writeSchemas({{"other.json", "x"}}), IsEmpty());
}

TEST_F(ConfigFolderTest, WriteSchemasStopsAtTheFirstFailureKeepingWhatWasWritten) {
  // A non-empty folder at the schema's path makes the rename fail.
  fs::create_directories(config + "/theme.schema.json/x");  // cannot be replaced
  std::map<std::string, std::string> schemas{{"config.schema.json", "a"}, {"theme.schema.json", "b"}};
  EXPECT_THROW(ConfigFolder::writeSchemas(schemas), ConfigFolder::WriteError);
  // The data folder is finished before the configuration folder is touched, so both of its copies
  // exist.
  EXPECT_EQ(contents(data + "/config-schema/theme.schema.json"), "b");
  // config.schema.json sorts before theme.schema.json, so it was written before the failure and
  // stays.
  EXPECT_EQ(contents(config + "/config.schema.json"), "a");
}

}  // namespace

namespace {

// The ASCII runs longer than eight and fifteen bytes put the faulty byte after a stretch of plain
// text, and the lone NUL shows that zero bytes are accepted.
TEST(UTF8Check, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain ascii text, longer than eight bytes", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {std::string("\x00", 1), true},
      {"\xC0\xAF", false},              // overlong "/"
      {"\xE0\x80\xAF", false},          // overlong, three bytes
      {"\xED\xA0\x80", false},          // a surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"abcdefgh\xC3", false},          // cut short after an ASCII run
      {"abcdefghijklmno\x80p", false},  // a lone continuation byte inside a long run
  };
  for (const auto& c : cases) EXPECT_EQ(velto::utf8::isValid(c.bytes), c.valid) << c.bytes;
}

}  // namespace
