/*
 * Builds Dia-style encrypted sidebar databases and write-ahead logs in a scratch folder, then
 * checks what DiaSidebar and DiaDatabase make of them. A plain SQLite file is created with room
 * reserved on every page. Each 4096-byte page is then encrypted with AES-256-CBC and signed with
 * HMAC-SHA512, under keys that DiaDatabase derives from a test root key and test settings. The
 * fixture installs those settings before each test and clears them after it. The WAL helper writes
 * SQLite's log format with chained checksums, so fold can be fed committed, uncommitted and
 * malformed frames.
 */
#include "import/dia/dia_sidebar.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sqlite3.h>

#include <cstring>

#include "base/crypto.h"
#include "import/dia/dia_database.h"
#include "import/import_result.h"
#include "import/test_support.h"

namespace velto_import {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kPage = 4096;

// Installed for every test by the fixture. seal() derives the database key from these same
// settings plus a label, so a mismatch in either one shows up as a key failure when loading.
const DiaDatabase::Settings kSettings{Bytes(32, 0x5A), "testpfx:", "/test"};
// The root key passed both to seal() and to load. The key-failure check substitutes a different
// 32-byte key for it.
const Bytes kRootKey(32, 0x11);

// A plain database with Dia's page layout (4096-byte pages, 80 bytes reserved on each).
Bytes plainDatabase(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  int reserve = 80;
  // The page size only takes effect while the database is still empty, which it is here.
  sqlite3_exec(db, "PRAGMA page_size=4096;", nullptr, nullptr, nullptr);
  // Set before the statements below write any page, so that every page SQLite writes keeps its
  // last 80 bytes unused. sealPage fills exactly those bytes with the 16-byte IV and the 64-byte
  // tag.
  sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
  // The file is read back whole. With a fixed 4096-byte page size its length is a whole number of
  // pages, which seal relies on.
  std::string bytes = testing::readAll(path);
  return Bytes(bytes.begin(), bytes.end());
}

// Raw AES-256-CBC with padding turned off, so the output is exactly as long as the input. The size
// must be a multiple of 16: 4016 and 4000 both are, at 251 and 250 blocks.
Bytes aes(const Bytes& key, const uint8_t* iv, const uint8_t* data, size_t size) {
  Bytes out(size + 16);
  int n = 0, m = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, data, static_cast<int>(size));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + m);
  return out;
}

// One page sealed as Dia seals it.
Bytes sealPage(const Bytes& plain, uint32_t number, const Bytes& key, const Bytes& hmacKey, const Bytes& salt) {
  // Page 1 leaves its first 16 bytes unencrypted and puts the salt there instead. It therefore
  // encrypts 4000 bytes where every other page encrypts 4016, and both ranges end where the 80
  // reserved bytes begin.
  size_t start = number == 1 ? 16 : 0;
  uint8_t iv[16];
  // Gives each page its own IV from its page number. For example, page 2 gets the bytes 62, 63, …
  // 77.
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(number * 31 + i);
  Bytes page = number == 1 ? salt : Bytes();
  Bytes content = aes(key, iv, plain.data() + start, 4016 - start);
  page.insert(page.end(), content.begin(), content.end());
  // The page layout is: salt (page 1 only), then ciphertext up to byte 4016, the IV at bytes
  // 4016–4031, and the tag at bytes 4032–4095. That adds up to exactly 4096.
  page.insert(page.end(), iv, iv + 16);
  // The tag covers everything after the salt, followed by the page number as four little-endian
  // bytes. A page moved to another position therefore fails verification, as the swapped-pages
  // check expects.
  Bytes signedBytes(page.begin() + start, page.end());
  for (int i = 0; i < 4; ++i) signedBytes.push_back(static_cast<uint8_t>(number >> (8 * i)));
  Bytes tag = velto::crypto::hmacSHA512(hmacKey, signedBytes);
  page.insert(page.end(), tag.begin(), tag.end());
  return page;
}

// Derives the page key from the root key, the label and the test settings, and the HMAC key from
// that key and a fixed 16-byte salt. It then seals the plain file page by page, in order.
Bytes seal(const Bytes& plain, const std::string& label) {
  auto k = DiaDatabase::key(kRootKey, label, kSettings);
  Bytes key(k.data(), k.data() + k.size());
  Bytes salt(16, 0x42);
  auto h = DiaDatabase::hmacKey(key, salt);
  Bytes hmacKey(h->data(), h->data() + h->size());
  Bytes out;
  // Integer division drops any partial trailing page; plainDatabase never produces one.
  for (size_t n = 1; n <= plain.size() / kPage; ++n) {
    Bytes page(plain.begin() + (n - 1) * kPage, plain.begin() + n * kPage);
    Bytes sealed = sealPage(page, static_cast<uint32_t>(n), key, hmacKey, salt);
    out.insert(out.end(), sealed.begin(), sealed.end());
  }
  return out;
}

// Installs the test settings around each test and provides helpers to write a sealed
// Default/tabs.db and to load it as the "Default" profile.
class DiaSidebarTest : public ::testing::Test {
 protected:
  void SetUp() override { DiaDatabase::testing::setSettings(kSettings); }
  void TearDown() override { DiaDatabase::testing::setSettings(std::nullopt); }
  std::string profile(const std::string& sql) {
    Bytes plain = plainDatabase(s.path("plain.db"), sql);
    // The label is prefix + "Default" + suffix. It only matches what load derives when load is
    // given "Default" as the profile id.
    Bytes sealed = seal(plain, kSettings.labelPrefix + "Default" + kSettings.labelSuffix);
    s.write("Default/tabs.db", std::string(sealed.begin(), sealed.end()));
    return s.path("Default");
  }
  // Returns "ok", or the thrown error's code and description joined by a space, so each
  // expectation is a single string comparison.
  std::string failure(const std::string& folder) {
    try {
      DiaSidebar::load(folder, "Default", velto::SecretBytes(kRootKey.data(), kRootKey.size()));
      return "ok";
    } catch (const ImportError& e) {
      return e.code() + " " + e.description();
    }
  }
  DiaSidebar load(const std::string& folder) {
    return DiaSidebar::load(folder, "Default", velto::SecretBytes(kRootKey.data(), kRootKey.size()));
  }
  testing::Scratch s;
};

// The sidebar tables and their rows. Nodes link to their parents by parent_id. content_pane nodes
// point through entity_id at content_panes and web_contents rows, and group nodes point at
// tab_groups. Node 14 has deleted_at set, and tab 12 holds a file URL.
constexpr const char* kSidebar =
    "CREATE TABLE nodes(id INTEGER PRIMARY KEY, kind TEXT, entity_id TEXT, parent_id INTEGER, space_id TEXT,"
    " \"order\" INTEGER, deleted_at INTEGER);"
    "CREATE TABLE spaces(id TEXT, title TEXT, theme TEXT, creation_date INTEGER);"
    "CREATE TABLE tab_groups(id TEXT, title TEXT, icon TEXT, theme TEXT);"
    "CREATE TABLE content_panes(id TEXT, custom_title TEXT);"
    "CREATE TABLE web_contents(id INTEGER PRIMARY KEY, content_pane_id TEXT, url TEXT, title TEXT);"
    "INSERT INTO spaces VALUES('S1','Work','red',1),('S2','','TEAL',2),('S0','Unused','blue',0);"
    // A window in S1 with a one-pane tab, a split tab, a tab of another space and a group.
    "INSERT INTO nodes VALUES(1,'window',NULL,NULL,'S1',1,NULL),(2,'tab',NULL,1,'',1,NULL),"
    "(3,'content_pane','p1',2,'',1,NULL),(4,'tab',NULL,1,'',2,NULL),(5,'content_pane','p2',4,'',1,NULL),"
    "(6,'content_pane','p3',4,'',2,NULL),(7,'tab',NULL,1,'S2',3,NULL),(8,'content_pane','p4',7,'',1,NULL),"
    "(9,'group','g1',1,'',4,NULL),(10,'tab',NULL,9,'',1,NULL),(11,'content_pane','p5',10,'',1,NULL),"
    "(12,'tab',NULL,1,'',5,NULL),(13,'content_pane','p6',12,'',1,NULL),(14,'tab',NULL,1,'',6,5),"
    // A second window of S1 and S2's pinned items and favourites.
    "(20,'window',NULL,NULL,'S1',7,NULL),(21,'tab',NULL,20,'',1,NULL),(22,'content_pane','p7',21,'',1,NULL),"
    "(30,'pinned_container',NULL,NULL,'S2',8,NULL),(31,'tab',NULL,30,'',1,NULL),(32,'content_pane','p8',31,'',1,NULL),"
    "(33,'group','g2',30,'',2,NULL),(40,'favorites',NULL,NULL,'S2',9,NULL),(41,'tab',NULL,40,'',1,NULL),"
    "(42,'content_pane','p9',41,'',1,NULL);"
    "INSERT INTO tab_groups VALUES('g1','','{\"emoji\":\"🚀\"}','Teal'),('g2','Empty',NULL,NULL);"
    "INSERT INTO content_panes VALUES('p1',''),('p2',NULL),('p3',NULL),('p4',NULL),('p5','Mine'),('p6',NULL),"
    "('p7',NULL),('p8',NULL),('p9',NULL);"
    "INSERT INTO web_contents(content_pane_id, url, title) VALUES('p1','https://old.example/','Old'),"
    "('p1',' https://one.example/ ','One'),('p2','https://left.example/','L'),('p3','https://right.example/','R'),"
    "('p4','https://other.example/','O'),('p5','https://grouped.example/','G'),('p6','file:///etc/passwd','F'),"
    "('p7','https://second.example/','S'),('p8','https://pinned.example/','P'),('p9','https://fav.example/','V');";

// S1's four expected tabs are p1, p2 and p3 from the first window and p7 from the second. Tab 7
// moves to S2 through its own space_id, tab 12's file URL and deleted tab 14 are absent, and the
// grouped tab appears under openGroups instead.
TEST_F(DiaSidebarTest, SpacesFromTheDecryptedTree) {
  DiaSidebar d = load(profile(kSidebar));
  EXPECT_EQ(d.primarySpaceId, "S0");  // created first, though it has nothing to import
  ASSERT_EQ(d.spaces.size(), 2u);
  const SpaceSuggestion& work = d.spaces[0];
  EXPECT_EQ(work.id, "S1");
  EXPECT_EQ(work.name, "Work");
  EXPECT_EQ(work.color, "#E5534B");
  ASSERT_EQ(work.tabs.size(), 4u);
  EXPECT_EQ(work.tabs[0].url, "https://one.example/");  // trimmed; the latest web contents win
  EXPECT_FALSE(work.tabs[0].customTitle);               // an empty custom title counts as none
  EXPECT_FALSE(work.tabs[0].splitId);
  // Both panes of tab node 4 are expected to share one split id, built from that node's id.
  EXPECT_EQ(work.tabs[1].splitId, "dia-4");
  EXPECT_EQ(work.tabs[2].splitId, "dia-4");
  EXPECT_EQ(work.tabs[3].url, "https://second.example/");
  // p7 sits in S1's second window (node 20), hence window index 1.
  EXPECT_EQ(work.tabs[3].windowIndex, 1);
  ASSERT_EQ(work.openGroups->size(), 1u);
  const BookmarkNode& group = (*work.openGroups)[0];
  // The empty group title is expected to come out as "Group". The emoji is expected from the
  // icon's JSON, and "Teal" is expected to map to a group colour.
  EXPECT_EQ(group.title, "Group");
  EXPECT_EQ(group.icon, "🚀");
  EXPECT_EQ(group.color, "cyan");
  // The custom title comes from content_panes, while the page title comes from web_contents.
  EXPECT_EQ((*group.children)[0].title, "Mine");
  EXPECT_EQ((*group.children)[0].pageTitle, "G");

  const SpaceSuggestion& other = d.spaces[1];
  // S2's empty title is expected to come out as a numbered default name.
  EXPECT_EQ(other.name, "Space 1");
  EXPECT_FALSE(other.color);  // "TEAL" is no space colour
  ASSERT_EQ(other.tabs.size(), 1u);
  // Tab 7 lies in S1's first window but counts for S2, where it is at window index 0.
  EXPECT_EQ(other.tabs[0].windowIndex, 0);
  ASSERT_EQ(other.pinned.size(), 1u);  // the empty group is gone
  EXPECT_EQ(other.pinned[0].url, "https://pinned.example/");
  ASSERT_EQ(other.favorites->size(), 1u);
  // Favourites are expected to come out marked as pinned.
  EXPECT_TRUE((*other.favorites)[0].pinned);
}

// Damages the sealed file in several ways and checks each resulting error's code and description.
TEST_F(DiaSidebarTest, DatabaseFailuresNameTheFile) {
  EXPECT_EQ(failure(s.path("Nothing")), "notFound Dia keeps no sidebar file in this profile");
  std::string folder = profile("CREATE TABLE other(x);");
  EXPECT_EQ(failure(folder), "unreadable Dia's sidebar file has no tabs");

  folder = profile(kSidebar);
  std::string sealed = testing::readAll(folder + "/tabs.db");
  auto damaged = [&](size_t at) {
    std::string copy = sealed;
    copy[at] ^= 1;
    s.write("Default/tabs.db", copy);
    return failure(folder);
  };
  // Offset kPage+100 lies in page 2's ciphertext, 4020 lies in its IV and 4090 in its tag. All
  // three are expected to fail the page check.
  EXPECT_EQ(damaged(kPage + 100), "unreadable tabs.db has a page that doesn't verify");
  EXPECT_EQ(damaged(kPage + 4020), "unreadable tabs.db has a page that doesn't verify");  // its IV
  EXPECT_EQ(damaged(kPage + 4090), "unreadable tabs.db has a page that doesn't verify");  // its tag
  // Damage inside page 1 is expected to be reported as a key failure, not as a page that doesn't
  // verify.
  EXPECT_EQ(damaged(200), "unreadable tabs.db didn't open with Dia's key");
  // Pages 2 and 3 are exchanged. Each keeps a tag that was made for its old page number.
  std::string swapped = sealed.substr(0, kPage) + sealed.substr(2 * kPage, kPage) + sealed.substr(kPage, kPage) +
                        sealed.substr(3 * kPage);
  s.write("Default/tabs.db", swapped);
  EXPECT_EQ(failure(folder), "unreadable tabs.db has a page that doesn't verify");
  // A file one byte short of a single page.
  s.write("Default/tabs.db", sealed.substr(0, kPage - 1));
  EXPECT_EQ(failure(folder), "unreadable tabs.db isn't a database");
  s.write("Default/tabs.db", sealed);
  // A wrong root key and a different profile id are both expected to give the same key failure;
  // the profile id matters because it changes the label.
  for (const char* profileId : {"Default", "Profile 1"}) {
    Bytes wrong(32, 0x22);
    const Bytes& root = std::string(profileId) == "Default" ? wrong : kRootKey;  // a wrong key, or a wrong label
    try {
      DiaSidebar::load(folder, profileId, velto::SecretBytes(root.data(), root.size()));
      ADD_FAILURE() << profileId;
    } catch (const ImportError& e) {
      EXPECT_EQ(e.description(), "tabs.db didn't open with Dia's key");
    }
  }
}

// Clears the test settings. If the build carries its own settings, the expected failure can't
// occur, so the test is skipped.
TEST_F(DiaSidebarTest, WithoutTheBuildsSettingsDiasDataCantBeOpened) {
  std::string folder = profile(kSidebar);
  DiaDatabase::testing::setSettings(std::nullopt);
  if (DiaDatabase::settings()) GTEST_SKIP() << "this build has Dia's settings";
  EXPECT_EQ(failure(folder), "unreadable Dia's data can't be opened by this build");
}

}  // namespace
}  // namespace velto_import

namespace velto_import {
namespace {

// A write-ahead log in SQLite's format with little-endian checksums; `frames` are (page number,
// commit size, fill byte).
struct WAL {
  // Each frame is a page number, a commit size and a fill byte used for the frame's content.
  std::vector<std::tuple<uint32_t, uint32_t, uint8_t>> frames;
  // These salts are copied into every frame header. A magic with its low bit clear selects
  // little-endian checksums in SQLite's WAL format.
  uint32_t salt1 = 7, salt2 = 9, pageSize = 4096, magic = 0x377F0682;
  // The index of the frame whose first salt is written one too high; -1 means no frame is
  // affected.
  int badSaltAt = -1;
  static void be(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // Computes SQLite's WAL checksum. It reads 32-bit words little-endian and updates two running
  // sums for every 8 bytes. n must be a multiple of 8, and s0 and s1 carry over between calls.
  static void sum(const uint8_t* d, size_t n, uint32_t& s0, uint32_t& s1) {
    auto le = [&](size_t at) { return uint32_t{d[at]} | uint32_t{d[at + 1]} << 8 | uint32_t{d[at + 2]} << 16 | uint32_t{d[at + 3]} << 24; };
    for (size_t i = 0; i < n; i += 8) s0 += le(i) + s1, s1 += le(i + 4) + s0;
  }
  Bytes build(bool breakHeader = false) const {
    Bytes b;
    // The 32-byte header holds the magic, the format version, the page size, a checkpoint sequence
    // of 0 and both salts, followed by the checksum of those first 24 bytes.
    be(b, magic), be(b, 3007000), be(b, pageSize), be(b, 0), be(b, salt1), be(b, salt2);
    uint32_t s0 = 0, s1 = 0;
    sum(b.data(), 24, s0, s1);
    // breakHeader adds one to the first checksum word, so the header no longer matches its own
    // checksum.
    be(b, s0 + (breakHeader ? 1 : 0)), be(b, s1);
    for (size_t i = 0; i < frames.size(); ++i) {
      auto [page, commit, fill] = frames[i];
      Bytes f;
      // The frame header holds the page number, the commit size (the database size in pages for a
      // commit frame, 0 otherwise) and the two salts.
      be(f, page), be(f, commit), be(f, static_cast<int>(i) == badSaltAt ? salt1 + 1 : salt1), be(f, salt2);
      Bytes content(kPage, fill);
      // The sums continue from the header and all earlier frames, covering this frame's first 8
      // header bytes and its content. That chains every frame to all the frames before it.
      sum(f.data(), 8, s0, s1);
      sum(content.data(), kPage, s0, s1);
      be(f, s0), be(f, s1);
      f.insert(f.end(), content.begin(), content.end());
      b.insert(b.end(), f.begin(), f.end());
    }
    return b;
  }
};

// Folds logs over a three-page table and checks the resulting page count and which pages were
// replaced.
TEST(DiaDatabaseTest, TheLogsCommittedFramesAreApplied) {
  Bytes main(3 * kPage, 0);
  auto table = [&] {
    DiaDatabase::Pages pages;
    for (uint32_t n = 1; n <= 3; ++n) pages[n] = std::span<const uint8_t>(main).subspan((n - 1) * kPage, kPage);
    return pages;
  };
  WAL wal;
  wal.frames = {{2, 0, 0xA2}, {4, 4, 0xA4}, {1, 0, 0xA1}};  // the last frame is never committed
  Bytes log = wal.build();
  DiaDatabase::Pages pages = table();
  // Frame 2 commits with size 4, so pages 2 and 4 are taken and 4 is returned. Frame 3 (page 1)
  // comes after the last commit and is dropped.
  EXPECT_EQ(DiaDatabase::fold(log, pages, 3), 4);
  EXPECT_EQ(pages.at(2)[0], 0xA2);
  EXPECT_EQ(pages.at(4)[0], 0xA4);
  EXPECT_EQ(pages.at(1)[0], 0);

  wal.frames = {{2, 2, 0xB2}};
  pages = table();
  EXPECT_EQ(DiaDatabase::fold(wal.build(), pages, 3), 2);  // a smaller database after the commit

  // Each variant is expected to be ignored entirely: the size stays at 3 and page 2 keeps its
  // original zero byte.
  const std::vector<std::pair<const char*, WAL>> ignored = [&] {
    WAL size = wal, magic = wal, salt = wal, zero = wal;
    size.pageSize = 1024;
    magic.magic = 0x377F0684;
    salt.badSaltAt = 0;
    zero.frames = {{0, 3, 0xC0}};
    return std::vector<std::pair<const char*, WAL>>{{"page size", size}, {"magic", magic}, {"salts", salt}, {"page 0", zero}};
  }();
  for (const auto& [name, w] : ignored) {
    pages = table();
    EXPECT_EQ(DiaDatabase::fold(w.build(), pages, 3), 3) << name;
    EXPECT_EQ(pages.at(2)[0], 0) << name;
  }
  pages = table();
  EXPECT_EQ(DiaDatabase::fold(wal.build(true), pages, 3), 3);  // a wrong header checksum
  WAL bigEndian = wal;
  bigEndian.magic = 0x377F0683;  // the same checksums read the other way round no longer match
  pages = table();
  EXPECT_EQ(DiaDatabase::fold(bigEndian.build(), pages, 3), 3);
}

// The size limit is inclusive, a missing file gives an empty result, and snapshot gives up on a
// file that changes on every read.
TEST(DiaDatabaseTest, FilesAreReadUnderTheLimit) {
  testing::Scratch s;
  s.write("tabs.db", std::string(kPage, 'x'));
  // A limit equal to the file size is accepted, while one byte less throws.
  EXPECT_EQ(DiaDatabase::read(s.path("tabs.db"), kPage)->bytes.size(), kPage);
  try {
    DiaDatabase::read(s.path("tabs.db"), kPage - 1);
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.description(), "tabs.db is too large");
  }
  EXPECT_FALSE(DiaDatabase::read(s.path("missing"), kPage));
  auto first = DiaDatabase::read(s.path("tabs.db"), kPage);
  EXPECT_TRUE(DiaDatabase::unchanged(s.path("tabs.db"), *first));
  int round = 0;
  try {
    // The callback rewrites the file with new contents on every call, so each attempt sees a
    // change. The counter shows three attempts before snapshot throws.
    DiaDatabase::snapshot(s.path("tabs.db"), kPage, [&] { s.write("tabs.db", std::string(kPage, char('a' + round++))); });
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.description(), "tabs.db kept changing while it was read");
  }
  EXPECT_EQ(round, 3);
}

}  // namespace
}  // namespace velto_import
