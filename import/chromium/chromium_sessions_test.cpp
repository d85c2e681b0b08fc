#include "import/chromium/chromium_sessions.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "import/chromium/chromium_crypto.h"
#include "import/import_result.h"
#include "import/test_support.h"

namespace velto_import {
namespace {

using Bytes = std::vector<uint8_t>;

struct Payload {
  Bytes b;
  Payload& i32(int32_t v) { return put(static_cast<uint64_t>(static_cast<uint32_t>(v)), 4); }
  Payload& u64(uint64_t v) { return put(v, 8); }
  Payload& byte(uint8_t v) { return put(v, 1); }
  Payload& put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Payload& align() {
    while (b.size() % 4) b.push_back(0);
    return *this;
  }
  Payload& str(const std::string& s) {
    align().i32(static_cast<int32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return align();
  }
  Payload& str16(const std::u16string& s) {
    align().i32(static_cast<int32_t>(s.size()));
    for (char16_t c : s) put(c, 2);
    return align();
  }
};
Payload pickle() { return Payload().i32(0); }  // the pickle's header

struct Log {
  std::vector<std::pair<uint8_t, Bytes>> records;
  Log& add(uint8_t id, const Payload& p = {}) {
    records.emplace_back(id, p.b);
    return *this;
  }
  Log& marker() { return add(255); }
  Bytes plain(uint32_t version = 3) const {
    Payload out;
    out.put(0x53534E53, 4).put(version, 4);
    for (const auto& [id, p] : records) {
      out.put(p.size() + 1, 2).byte(id);
      out.b.insert(out.b.end(), p.begin(), p.end());
    }
    return out.b;
  }
  Bytes sealed(const velto::SecretBytes& key) const {
    Payload out;
    out.put(0x53534E53, 4).put(5, 4);
    for (const auto& [id, p] : records) {
      Bytes plain = {id};
      plain.insert(plain.end(), p.begin(), p.end());
      uint8_t iv[16];
      std::fill(std::begin(iv), std::end(iv), ' ');
      EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
      EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv);
      Bytes c(plain.size() + 16);
      int n = 0, m = 0;
      EVP_EncryptUpdate(ctx, c.data(), &n, plain.data(), static_cast<int>(plain.size()));
      EVP_EncryptFinal_ex(ctx, c.data() + n, &m);
      EVP_CIPHER_CTX_free(ctx);
      c.resize(static_cast<size_t>(n + m));
      out.put(c.size() + 3, 4).byte('v').byte('1').byte('0');
      out.b.insert(out.b.end(), c.begin(), c.end());
    }
    return out.b;
  }
};

Payload navigation(int32_t tab, int32_t index, const std::string& url, const std::u16string& title) {
  return pickle().i32(tab).i32(index).str(url).str16(title);
}

// Two normal windows and a popup; tabs placed out of order, navigations pruned and replaced.
Log browsingSession() {
  Log log;
  log.add(9, Payload().i32(1).i32(0)).add(9, Payload().i32(2).i32(0)).add(9, Payload().i32(3).i32(1));
  log.add(0, Payload().i32(1).i32(10)).add(2, Payload().i32(10).i32(1));
  log.add(0, Payload().i32(1).i32(11)).add(2, Payload().i32(11).i32(0));
  log.add(6, navigation(10, 0, "https://a.example/1", u"A one"));
  log.add(6, navigation(10, 1, "https://a.example/2", u"A two \u00e9"));
  log.add(6, navigation(10, 2, "https://a.example/3", u"A three"));
  log.add(7, Payload().i32(10).i32(2));
  log.add(24, Payload().i32(10).i32(0).i32(1));  // drops the first; the current one moves to 1
  log.add(12, Payload().i32(10).byte(1));
  log.add(21, Payload().i32(10).i32(0).u64(13300000000000000));
  log.add(25, Payload().i32(10).i32(0).u64(0xABCD).u64(0x1234).byte(1));
  log.add(27, pickle().u64(0xABCD).u64(0x1234).str16(u"Reading").put(4, 4).put(1, 4));
  log.add(6, navigation(11, 0, "https://b.example/", u"B"));
  log.add(6, navigation(11, 0, "containers+2:https://b.example/replaced", u"B2"));
  log.add(8, Payload().i32(1).i32(1));
  log.add(0, Payload().i32(2).i32(20)).add(6, navigation(20, 0, "https://c.example/", u"C"));
  log.add(0, Payload().i32(2).i32(21)).add(6, navigation(21, 0, "https://closed.example/", u"X")).add(16, Payload().i32(21));
  log.add(25, Payload().i32(20).i32(0).u64(1).u64(2).byte(1));
  log.add(0, Payload().i32(3).i32(30)).add(6, navigation(30, 0, "https://popup.example/", u"P"));
  log.add(6, Payload().i32(99));  // too short: changes nothing
  return log;
}

void expectBrowsingSession(const OpenTabs& open) {
  ASSERT_EQ(open.tabs.size(), 3u);
  const ImportedTab& b = open.tabs[0];
  EXPECT_EQ(b.url, "https://b.example/replaced");
  EXPECT_EQ(b.title, "B2");
  EXPECT_FALSE(b.active);
  const ImportedTab& a = open.tabs[1];
  EXPECT_EQ(a.url, "https://a.example/3");
  EXPECT_EQ(a.title, "A three");
  EXPECT_TRUE(a.active && a.pinned);
  EXPECT_EQ(a.windowIndex, 0);
  EXPECT_EQ(a.lastActive, 1655526400000.0);
  EXPECT_EQ(a.groupId, "000000000000ABCD0000000000001234");
  EXPECT_EQ(open.tabs[2].url, "https://c.example/");
  EXPECT_EQ(open.tabs[2].windowIndex, 1);
  EXPECT_TRUE(open.tabs[2].active);
  ASSERT_EQ(open.groups.size(), 2u);
  // In order of their ids; one without recorded details gets the plain defaults.
  EXPECT_EQ(open.groups[0], (ImportedTabGroup{"00000000000000010000000000000002", "", "grey", false}));
  EXPECT_EQ(open.groups[1], (ImportedTabGroup{"000000000000ABCD0000000000001234", "Reading", "green", true}));
}

TEST(ChromiumSessions, ReplaysAPlainLog) {
  Log log = browsingSession();
  log.marker();
  expectBrowsingSession(ChromiumSessions::parse(log.plain(), nullptr));
  // Version 1 needs no marker; version 3 does.
  Log unmarked = browsingSession();
  expectBrowsingSession(ChromiumSessions::parse(unmarked.plain(1), nullptr));
  EXPECT_THROW(ChromiumSessions::parse({}, nullptr), ImportError);
}

TEST(ChromiumSessions, RefusalsNameWhatIsWrong) {
  velto::SecretBytes key = ChromiumCrypto::deriveLinuxKey("peanuts", nullptr);
  velto::SecretBytes other = ChromiumCrypto::deriveLinuxKey("other", nullptr);
  Log log = browsingSession();
  log.marker();
  Bytes sealed = log.sealed(key);
  Bytes truncated = log.plain();
  truncated.resize(truncated.size() - 3);  // the marker is lost with the cut record
  struct Case {
    const char* name;
    Bytes bytes;
    const velto::SecretBytes* key;
    ImportError error;
  } cases[] = {
      {"no magic", {1, 2, 3, 4, 5, 6, 7, 8}, nullptr, ImportError::unreadable("Not a Chromium session file")},
      {"cut before the version", {0x53, 0x4E, 0x53, 0x53}, nullptr, ImportError::unreadable("Not a Chromium session file")},
      {"truncated", truncated, nullptr, ImportError::unreadable("This session file is incomplete")},
      {"sealed, no key", sealed, nullptr, ImportError::locked("This session file is encrypted; unlock the browser first")},
      {"sealed, another key", sealed, &other, ImportError::locked("Couldn't decrypt the session file with this key")},
      {"version 4", Log().plain(4), nullptr, ImportError::unsupported("Unsupported session file version 4")},
  };
  for (const auto& c : cases) {
    try {
      ChromiumSessions::parse(c.bytes, c.key);
      ADD_FAILURE() << c.name;
    } catch (const ImportError& e) {
      EXPECT_EQ(e, c.error) << c.name << ": " << e.description();
    }
  }
  expectBrowsingSession(ChromiumSessions::parse(sealed, &key));
}

TEST(ChromiumSessions, PruningKeepsTheCurrentEntryInStep) {
  ChromiumSessions::TabState tab;
  for (int i = 0; i < 5; ++i) tab.navigations.push_back({i, "u" + std::to_string(i), ""});
  tab.currentNavigation = 4;
  tab.prune(1, 2);
  ASSERT_EQ(tab.navigations.size(), 3u);
  EXPECT_EQ(tab.navigations[1].url, "u3");
  EXPECT_EQ(tab.navigations[1].index, 1);
  EXPECT_EQ(tab.currentNavigation, 2);
  tab.currentNavigation = 1;
  tab.prune(1, 1);
  EXPECT_EQ(tab.currentNavigation, 0);
}

TEST(ChromiumSessions, FilesNewestFirstAndWhetherTheKeyIsNeeded) {
  testing::Scratch dir;
  EXPECT_TRUE(ChromiumSessions::sessionFiles(dir.path()).empty());
  dir.write("Current Session", "x");
  ASSERT_EQ(ChromiumSessions::sessionFiles(dir.path()).size(), 1u);
  Log log;
  log.marker();
  Bytes complete = log.plain();
  dir.write("Sessions_Encrypted/Session_300", "sealed");
  dir.write("Sessions/Session_300", std::string(complete.begin(), complete.end()));
  dir.write("Sessions/Session_99", "x");
  dir.write("Sessions/Session_", "x");
  dir.write("Sessions/Session_12a", "x");
  auto files = ChromiumSessions::sessionFiles(dir.path());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, dir.path("Sessions/Session_300"));
  EXPECT_TRUE(files[1].encrypted);
  EXPECT_EQ(files[2].path, dir.path("Sessions/Session_99"));
  EXPECT_FALSE(ChromiumSessions::needsKey(dir.path()));
  std::filesystem::remove(dir.path("Sessions/Session_300"));
  EXPECT_TRUE(ChromiumSessions::needsKey(dir.path()));
}

}  // namespace
}  // namespace velto_import
