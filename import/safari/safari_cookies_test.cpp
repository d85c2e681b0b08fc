#include "import/safari/safari_cookies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "import/safari/safari_cookies_testing.h"
#include "import/test_support.h"

namespace velto_import {
namespace {

using testing::BinaryCookie;
using testing::cookieFile;
using testing::cookiePage;
using testing::putLE32;

constexpr double kNow = 1.7e12;  // milliseconds since 1970
constexpr double kNowApple = kNow / 1000 - 978307200;

std::string failure(const std::vector<uint8_t>& bytes) {
  Cancellation c;
  try {
    auto cookies = SafariCookies::parse(bytes, kNow, c);
    return "ok " + std::to_string(cookies.size());
  } catch (const ImportError& e) {
    return e.code() + " " + e.description();
  }
}

TEST(SafariCookiesTest, RecordsBecomeCookies) {
  BinaryCookie session{".a.example", "sid", "", "s3cret", 5, uint16_t{8443}, 0, 100};
  BinaryCookie lasting{"b.example", "", "/p", "v", 4, std::nullopt, kNowApple + 60, -1};
  BinaryCookie gone{"c.example", "old", "/", "x", 0, std::nullopt, kNowApple - 0.001, 0};
  BinaryCookie noDomain{"", "n", "/", "x"};
  BinaryCookie nothing{"d.example", "", "/", ""};
  BinaryCookie edge{"e.example", "edge", "/", "x", 1, std::nullopt, kNowApple, 0};
  auto bytes = cookieFile({cookiePage({session, lasting, gone}), cookiePage({noDomain, nothing, edge})});
  bytes.insert(bytes.end(), {'t', 'r', 'a', 'i', 'l'});  // not read
  Cancellation c;
  auto cookies = SafariCookies::parse(bytes, kNow, c);
  ASSERT_EQ(cookies.size(), 3u);
  EXPECT_EQ(cookies[0].domain, ".a.example");
  EXPECT_EQ(cookies[0].path, "/");
  EXPECT_EQ(cookies[0].value->view(), "s3cret");
  EXPECT_TRUE(cookies[0].secure && cookies[0].httpOnly);
  EXPECT_EQ(cookies[0].sourcePort, 8443);
  EXPECT_FALSE(cookies[0].expires);
  EXPECT_EQ(cookies[0].created, (100 + 978307200.0) * 1000);
  EXPECT_EQ(cookies[1].name, "");
  EXPECT_TRUE(cookies[1].httpOnly && !cookies[1].secure);
  EXPECT_EQ(cookies[1].sourcePort, -1);
  EXPECT_FALSE(cookies[1].created);
  EXPECT_NEAR(*cookies[1].expires, kNow + 60000, 1);
  EXPECT_EQ(cookies[2].name, "edge");  // expiring exactly now is kept
  EXPECT_EQ(cookies[2].sameSite, "unspecified");
  EXPECT_EQ(cookies[2].priority, "medium");
}

TEST(SafariCookiesTest, ALayoutBreachFailsTheWholeFile) {
  const BinaryCookie good{"a.example", "n", "/", "v"};
  using Change = std::function<void(std::vector<uint8_t>&)>;
  // Offsets: the file header is 8 bytes and one page's size 4; the page's header 8 and one
  // record offset 4, so the only record starts at 24 in the file.
  const std::vector<std::pair<const char*, Change>> cases = {
      {"empty file", [](auto& f) { f.clear(); }},
      {"wrong magic", [](auto& f) { f[0] = 'C'; }},
      {"more pages than the table holds", [](auto& f) { testing::putBE32(f, 4, 0x40000000); }},
      {"page longer than the file", [](auto& f) { testing::putBE32(f, 8, 0x7FFFFFFF); }},
      {"page of size 0", [](auto& f) { testing::putBE32(f, 8, 0); }},
      {"wrong page header", [](auto& f) { f[12 + 2] = 2; }},
      {"more records than the page holds", [](auto& f) { putLE32(f, 16, 0xFFFFFFFF); }},
      {"record offset inside the table", [](auto& f) { putLE32(f, 20, 4); }},
      {"record offset past the page", [](auto& f) { putLE32(f, 20, 0xFFFFFF00); }},
      {"record size past the page", [](auto& f) { putLE32(f, 24, 0x7FFFFFFF); }},
      {"record size below its header", [](auto& f) { putLE32(f, 24, 55); }},
      {"string offset 55", [](auto& f) { putLE32(f, 24 + 16, 55); }},
      {"string offset past the record", [](auto& f) { putLE32(f, 24 + 20, 4096); }},
      {"value without its zero byte", [](auto& f) { f.back() = 'x'; }},
      {"port flag in a 57-byte record", [](auto& f) {
         putLE32(f, 24 + 12, 1);
         putLE32(f, 24, 57);
       }},
  };
  auto base = cookieFile({cookiePage({good})});
  ASSERT_EQ(failure(base), "ok 1");
  for (const auto& [name, change] : cases) {
    auto bytes = base;
    change(bytes);
    EXPECT_EQ(failure(bytes), "unreadable Safari's cookie file is damaged") << name;
  }
  EXPECT_EQ(failure({'c', 'o', 'o', 'k', 0, 0, 0, 0}), "ok 0");
  // A damaged record after good ones still loses the file.
  auto twoPages = cookieFile({cookiePage({good}), std::vector<uint8_t>{0, 0, 1, 0, 1, 0, 0, 0, 200, 0, 0, 0}});
  EXPECT_EQ(failure(twoPages), "unreadable Safari's cookie file is damaged");
}

TEST(SafariCookiesTest, CancellingBetweenPagesIsNotDamage) {
  Cancellation c;
  c.cancel();
  auto bytes = cookieFile({cookiePage({{"a.example", "n", "/", "v"}}), {1, 2, 3}});
  try {
    SafariCookies::parse(bytes, kNow, c);
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.errorCase(), ImportError::Case::cancelled);
  }
}

TEST(SafariCookiesTest, FindsAndReadsTheFileWithItsOwnLimits) {
  testing::Scratch home;
  Cancellation c;
  auto message = [&](const std::function<void()>& f) {
    try {
      f();
      return std::string("ok");
    } catch (const ImportError& e) {
      return e.code() + " " + e.description();
    }
  };
  EXPECT_EQ(message([&] { SafariCookies::load(home.path(), c); }), "notFound No Safari cookies");

  auto bytes = cookieFile({cookiePage({{"a.example", "n", "/", "v"}})});
  std::string older = home.write("Library/Cookies/Cookies.binarycookies", std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(SafariCookies::load(home.path(), c).size(), 1u);
  // The container's file comes first.
  std::string container = home.write("Library/Containers/com.apple.Safari/Data/Library/Cookies/Cookies.binarycookies", "");
  EXPECT_EQ(SafariCookies::file(home.path()), container);
  EXPECT_EQ(message([&] { SafariCookies::load(home.path(), c); }), "unreadable Safari's cookie file is damaged");

  // A pipe in the file's place is refused at once rather than waited on.
  ::unlink(container.c_str());
  ASSERT_EQ(::mkfifo(container.c_str(), 0600), 0);
  EXPECT_EQ(message([&] { SafariCookies::read(container); }), "unreadable Couldn't read Cookies.binarycookies");
  ::unlink(container.c_str());

  // Too large is judged on the file's size, before anything is allocated.
  ASSERT_EQ(::truncate(older.c_str(), SafariCookies::kMaxFileBytes + 1), 0);
  EXPECT_EQ(message([&] { SafariCookies::read(older); }), "unreadable Cookies.binarycookies is too large");
  EXPECT_EQ(message([&] { SafariCookies::read(home.path("missing")); }), "unreadable Couldn't open missing (errno 2)");
}

}  // namespace
}  // namespace velto_import
