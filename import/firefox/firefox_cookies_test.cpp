#include "import/firefox/firefox_cookies.h"

#include <gtest/gtest.h>

#include "import/secret_wire.h"
#include "import/test_support.h"

namespace velto_import {
namespace {

TEST(FirefoxCookies, OriginAttributesDecideWhatIsImported) {
  struct Case {
    const char* suffix;
    bool isolated;
    std::optional<std::string> site;
  } cases[] = {
      {"", false, std::nullopt},
      {"^userContextId=0&privateBrowsingId=0", false, std::nullopt},
      {"^userContextId=2", true, std::nullopt},
      {"^privateBrowsingId=1", true, std::nullopt},
      {"^firstPartyDomain=a.example", true, std::nullopt},
      {"^=x", true, std::nullopt},
      {"^partitionKey=%28https%2CExample.COM%29", false, "https://example.com"},
      {"^partitionKey=%28https%2Cexample.com%2C8443%29", false, "https://example.com"},
      {"^partitionKey=%28https%2Cexample.com%2C0%29", true, std::nullopt},
      {"^partitionKey=%28https%2Cexample.com%2C70000%29", true, std::nullopt},
      {"^partitionKey=%28https%2Cexample.com%2C1%2C2%29", true, std::nullopt},
      {"^partitionKey=%28HTTPS%2Cexample.com%29", true, std::nullopt},
      {"^partitionKey=%28https%2Cexa mple.com%29", true, std::nullopt},
      {"^partitionKey=%28ftp%2Cexample.com%29", true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto [isolated, partition] = Firefox::originAttributes(c.suffix);
    EXPECT_EQ(isolated, c.isolated) << c.suffix;
    EXPECT_EQ(partition ? std::optional<std::string>(partition->topLevelSite) : std::nullopt, c.site) << c.suffix;
  }
  EXPECT_EQ(Firefox::sameSite(0, std::nullopt, false), "unspecified");
  EXPECT_EQ(Firefox::sameSite(0, 0, true), "none");
  EXPECT_EQ(Firefox::sameSite(1, 0, true), "unspecified");
  EXPECT_EQ(Firefox::sameSite(2, 2, false), "strict");
}

TEST(FirefoxCookies, ReadsRowsAndCountsIsolatedOnes) {
  testing::Scratch dir;
  testing::makeDatabase(
      dir.path("cookies.sqlite"),
      "CREATE TABLE moz_cookies(id INTEGER PRIMARY KEY, originAttributes TEXT, name TEXT, value TEXT, host TEXT, path TEXT,"
      " expiry INTEGER, lastAccessed INTEGER, creationTime INTEGER, isSecure INTEGER, isHttpOnly INTEGER,"
      " sameSite INTEGER, rawSameSite INTEGER, schemeMap INTEGER);"
      "INSERT INTO moz_cookies VALUES(1, '', 'sid', 'v1', '.a.example', '/', 100000000000, 1700000000000000, 1600000000000000, 1, 1, 2, 2, 3);"
      "INSERT INTO moz_cookies VALUES(2, '^partitionKey=%28https%2Ctop.example%29', 'p', NULL, 'b.example', '', 4102444800001, NULL, 0, 0, 0, 1, NULL, 1);"
      "INSERT INTO moz_cookies VALUES(3, '^userContextId=3', 'c', 'x', 'c.example', '/', 0, 0, 0, 0, 0, 0, 0, 0);"
      "INSERT INTO moz_cookies VALUES(4, '', 'old', 'x', 'd.example', '/', 1000, 0, 0, 0, 0, 0, 0, 0);"
      "INSERT INTO moz_cookies VALUES(5, '', NULL, 'x', 'e.example', '/', 0, 0, 0, 0, 0, 0, 0, 0);");
  Cancellation cancellation;
  auto outcome = Firefox::cookies(dir.path("cookies.sqlite"), cancellation);
  EXPECT_EQ(outcome.skipped, 1);
  ASSERT_EQ(outcome.items.size(), 2u);
  const Cookie& sid = outcome.items[0];
  EXPECT_EQ(sid.value->view(), "v1");
  EXPECT_EQ(sid.expires, 100000000000000.0);  // seconds up to 10^11
  EXPECT_EQ(sid.created, 1600000000000.0);
  EXPECT_EQ(sid.lastAccess, 1700000000000.0);
  EXPECT_EQ(sid.sameSite, "strict");
  EXPECT_EQ(sid.sourceScheme, "secure");
  EXPECT_EQ(sid.sourcePort, -1);
  const Cookie& partitioned = outcome.items[1];
  EXPECT_EQ(partitioned.value->size(), 0u);
  EXPECT_EQ(partitioned.path, "/");
  EXPECT_EQ(partitioned.expires, 4102444800001.0);  // milliseconds past 10^11
  EXPECT_EQ(partitioned.partition, (CookiePartition{"https://top.example", false}));
  EXPECT_EQ(partitioned.sourceScheme, "nonSecure");

  testing::makeDatabase(dir.path("empty.sqlite"), "CREATE TABLE other(x);");
  try {
    Firefox::cookies(dir.path("empty.sqlite"), cancellation);
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e, ImportError::unreadable("cookies.sqlite has no cookies"));
  }
}

}  // namespace
}  // namespace velto_import

namespace velto_import {
namespace {

// A value stored as bytes that aren't UTF-8 (old writers of cookies.sqlite keep Latin-1) comes
// out as those bytes, so the engine's wire leaves it out and counts it rather than importing a
// value with U+FFFD in it.
TEST(FirefoxCookies, ValuesKeepTheirStoredBytes) {
  testing::Scratch dir;
  testing::makeDatabase(dir.path("cookies.sqlite"),
                        "CREATE TABLE moz_cookies(originAttributes TEXT, name TEXT, value TEXT, host TEXT, path TEXT);"
                        "INSERT INTO moz_cookies VALUES('', 'latin', CAST(X'636166E9FF' AS TEXT), 'a.example', '/');"
                        "INSERT INTO moz_cookies VALUES('', 'utf8', 'caf\xC3\xA9', 'a.example', '/');");
  auto outcome = Firefox::cookies(dir.path("cookies.sqlite"), Cancellation());
  ASSERT_EQ(outcome.items.size(), 2u);
  EXPECT_EQ(outcome.items[0].value->view(), "caf\xE9\xFF");
  EXPECT_EQ(outcome.items[1].value->view(), "caf\xC3\xA9");
  auto wire = CookieWire::batches(outcome.items, 500);
  EXPECT_EQ(wire.dropped, 1);
  ASSERT_EQ(wire.batches.size(), 1u);
  EXPECT_EQ(wire.batches[0].view().find("\xEF\xBF\xBD"), std::string_view::npos);
}

}  // namespace
}  // namespace velto_import
