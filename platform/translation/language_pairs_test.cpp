/*
 * Tests pair availability against a temporary modes folder that VELTO_APERTIUM_MODES points to.
 * The folder holds one three-letter mode, one two-letter mode and a directory named like a mode.
 * The cases cover identifier forms, each availability, the direction of packageFor's mode name,
 * and supportedLanguages' order and deduplication.
 */
#include "platform/translation/language_pairs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace translation_service {
namespace {

class LanguagePairs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps the folders of test processes running at the same time apart.
    folder_ = std::filesystem::temp_directory_path() / ("velto-modes-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "eng-spa.mode") << "lt-proc x\n";
    std::ofstream(folder_ / "es-pt.mode") << "lt-proc y\n";  // an older package's two-letter name
    std::filesystem::create_directory(folder_ / "fra-cat.mode");  // not a file: not a mode
    // Set after the files exist; TearDown unsets it so later tests read the default folder again.
    setenv("VELTO_APERTIUM_MODES", folder_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VELTO_APERTIUM_MODES");
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
};

TEST_F(LanguagePairs, StatusFollowsTheInstalledModesAndDebiansPairs) {
  struct Case {
    std::string source, target;
    Availability status;
  };
  // "fr" to "ca" is only supported because fra-cat.mode is a directory; "es" to "pt" is installed
  // through the two-letter name es-pt.
  const Case cases[] = {
      {"en", "es", Availability::installed},   {"en-US", "es_ES", Availability::installed},
      {"es", "pt", Availability::installed},   {"es", "en", Availability::supported},
      {"fr", "ca", Availability::supported},   {"en", "ca", Availability::supported},
      {"en", "de", Availability::unsupported}, {"en", "en", Availability::unsupported},
      {"", "es", Availability::unsupported},   {"../../x", "es", Availability::unsupported},
  };
  for (const Case& c : cases) EXPECT_EQ(status(c.source, c.target), c.status) << c.source << ">" << c.target;
  EXPECT_EQ(packageFor("es", "en")->package, "apertium-eng-spa");
  // The mode name follows the request's direction, not the package name's order.
  EXPECT_EQ(packageFor("es", "en")->mode, "spa-eng");
}

TEST_F(LanguagePairs, SupportedLanguagesAreTheTwoLetterOnesOnce) {
  auto languages = supportedLanguages();
  EXPECT_TRUE(std::is_sorted(languages.begin(), languages.end()));
  EXPECT_EQ(std::count(languages.begin(), languages.end(), "en"), 1);
  EXPECT_EQ(std::count(languages.begin(), languages.end(), "eng"), 0);
}

}  // namespace
}  // namespace translation_service
