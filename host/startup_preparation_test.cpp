/*
 * Tests the one-time website-language repair on a temporary data folder. Each case writes a
 * profile's Preferences, a single call repairs them all, and every file is compared byte for byte
 * with its expected text before the marker is checked.
 */
#include "host/startup_preparation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/files.h"

namespace {

namespace fs = std::filesystem;

class KeepWebsiteLanguagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's path.
    char pattern[] = "/tmp/velto-languages-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }

  // Writes text as profile/Preferences and returns its path; profile names double as folder names,
  // spaces included.
  std::string write(const std::string& profile, const std::string& text) {
    fs::create_directories(fs::path(folder) / profile);
    std::string path = (fs::path(folder) / profile / "Preferences").string();
    EXPECT_TRUE(velto::files::atomicReplace(path, text).ok());
    return path;
  }
  // Reads with a 1 MiB cap, which is ample for these small files.
  static std::string read(const std::string& path) { return velto::files::readBounded(path, 1 << 20).contents; }
  bool marked() const { return velto::files::exists(folder + "/.velto-website-languages-kept"); }

  std::string folder;
};

TEST_F(KeepWebsiteLanguagesTest, SelectedLanguagesBecomeTheAcceptedOnesOnce) {
  struct Case {
    const char* profile;
    std::string before;
    std::string after;  // empty: left as it was
  } cases[] = {
      {"Default",
       R"({"intl":{"accept_languages":"de-CH,de,en","selected_languages":"en-US,en"},"other":1})",
       R"({"intl":{"accept_languages":"de-CH,de,en","selected_languages":"de-CH,de,en"},"other":1})"},
      // Already the same, or the fragment isn't there exactly once in compact form.
      {"Profile same", R"({"intl":{"accept_languages":"fr","selected_languages":"fr"}})", ""},
      {"Profile spaced", R"({"intl":{"accept_languages":"fr","selected_languages": "en"}})", ""},
      {"Profile twice",
       R"({"intl":{"accept_languages":"fr","selected_languages":"en"},"copy":{"selected_languages":"en"}})", ""},
      {"Profile no intl", R"({"intl":"fr"})", ""},
      {"Profile not json", R"({"intl":)", ""},
      // A language list with a quote stays valid JSON once moved.
      {"Profile quote",
       R"({"intl":{"accept_languages":"x\"y","selected_languages":"en"}})",
       R"({"intl":{"accept_languages":"x\"y","selected_languages":"x\"y"}})"},
  };
  // The paths keep the cases' order, so index i pairs each file with its case.
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(write(c.profile, c.before));

  velto_host::KeepWebsiteLanguages(folder);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(read(paths[i]), cases[i].after.empty() ? cases[i].before : cases[i].after) << cases[i].profile;
  EXPECT_TRUE(marked());

  // Once marked, the folder is never repaired again.
  std::string later = R"({"intl":{"accept_languages":"it","selected_languages":"en"}})";
  // Rewritten after marking, so an unchanged read proves that the marker stops the repair.
  write("Default", later);
  velto_host::KeepWebsiteLanguages(folder);
  EXPECT_EQ(read(paths[0]), later);
}

TEST_F(KeepWebsiteLanguagesTest, AFolderOwnedByALiveEngineIsLeftAloneAndTriedAgainLater) {
  std::string before = R"({"intl":{"accept_languages":"de","selected_languages":"en"}})";
  std::string path = write("Default", before);
  std::string lock = folder + "/SingletonLock";
  // A lock naming this test's own live pid makes the folder look owned by a running engine.
  ASSERT_EQ(::symlink(("host.example-" + std::to_string(::getpid())).c_str(), lock.c_str()), 0);
  velto_host::KeepWebsiteLanguages(folder);
  EXPECT_EQ(read(path), before);
  EXPECT_FALSE(marked());

  // A lock naming no process counts as no owner.
  fs::remove(lock);
  // Pid 0 is rejected before any process check, so this lock names no owner and the repair runs.
  ASSERT_EQ(::symlink("host.example-0", lock.c_str()), 0);
  velto_host::KeepWebsiteLanguages(folder);
  EXPECT_EQ(read(path), R"({"intl":{"accept_languages":"de","selected_languages":"de"}})");
  EXPECT_TRUE(marked());
}

}  // namespace
