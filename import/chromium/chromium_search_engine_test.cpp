#include "import/chromium/chromium_search_engine.h"

#include <gtest/gtest.h>

#include "import/test_support.h"

namespace velto_import {
namespace {

TEST(ChromiumSearchEngine, TheChosenKeywordRowElseThePreferencesCopy) {
  testing::Scratch dir;
  dir.write("Preferences", R"({"default_search_provider":{"guid":"  ","synced_guid":" g-2 "},
    "default_search_provider_data":{"template_url_data":{"short_name":" Copy ","keyword":"c",
      "url":"https://copy.example/?q={searchTerms?}","prepopulate_id":"+7"}}})");
  testing::makeDatabase(dir.path("Web Data"),
                        "CREATE TABLE keywords(id INTEGER PRIMARY KEY, short_name TEXT, keyword TEXT, url TEXT,"
                        " prepopulate_id INTEGER, sync_guid TEXT);"
                        "INSERT INTO keywords VALUES(1, 'Other', 'o', 'https://o.example/?q={searchTerms}', 1, 'g-1'),"
                        " (2, ' Chosen ', ' ch ', ' https://chosen.example/s?q={searchTerms} ', 0, 'g-2');");
  EXPECT_EQ(ChromiumSearchEngine::read(dir.path()),
            (ImportedSearchEngine{"Chosen", "ch", "https://chosen.example/s?q={searchTerms}", std::nullopt}));
  // A guid with no row, or a damaged database, falls back to the copy in the preferences.
  dir.write("Web Data", "not a database, not at all, only some text that goes on for a while");
  EXPECT_EQ(ChromiumSearchEngine::read(dir.path()),
            (ImportedSearchEngine{"Copy", "c", "https://copy.example/?q={searchTerms}", 7}));
  EXPECT_FALSE(ChromiumSearchEngine::engine("n", "k", "https://no-template.example/", 1));
  dir.write("Preferences", "[1]");
  EXPECT_FALSE(ChromiumSearchEngine::read(dir.path()));
}

}  // namespace
}  // namespace velto_import
