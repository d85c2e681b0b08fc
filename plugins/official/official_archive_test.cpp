/*
 * Tests the archive reader end to end using archives built in memory. Pure parsers are called
 * directly, while the ArchiveTest fixture runs gunzip and then extract, with a temporary root per
 * test and every scratch descriptor kept in fds. Hostile cases check the exact refusal sentence,
 * since that sentence is what the user sees. Later tests cover the gzip-layer and ratio caps,
 * refusal to follow or replace existing entries, the payload digest format and snapshot isolation.
 */
#include "plugins/official/official_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <random>

#include "base/crypto.h"
#include "base/encoding.h"
#include "plugins/official/archive_testing.h"

namespace fs = std::filesystem;
namespace A = plugins::OfficialArchive;
using plugins::testing::gzip;
using plugins::testing::paxEntry;
using plugins::testing::paxRecord;
using plugins::testing::tarEnd;
using plugins::testing::tarEntry;

namespace {

// Hex SHA-256 of data, the same form as Snapshot::sha and payloadDigest.
std::string hex(std::string_view data) {
  return velto::encoding::hexEncode(velto::crypto::sha256(velto::crypto::view(data)));
}

// The fixed seed gives the same bytes each run. Such bytes barely compress, which raises an
// archive's compressed size and with it gunzip's ratio cap.
std::string incompressible(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place.
    char tmpl[] = "/tmp/velto-archive-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    std::error_code ec;
    // Adds owner permissions to every entry first so remove_all can descend into and delete
    // everything.
    for (auto& e : fs::recursive_directory_iterator(root, ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }
  // The offset is left at the end of the written bytes. gunzip and walk rewind for themselves, and
  // the destructor closes the descriptor.
  int file(const std::string& bytes) {
    auto fd = A::anonymousFile(root);
    EXPECT_TRUE(fd);
    EXPECT_EQ(::write(*fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    fds.push_back(*fd);
    return *fd;
  }
  int emptyFile() { return file(""); }
  // Inflates and unpacks into root/out; the refusal or "" on success.
  std::string unpack(const std::string& gz, const A::Limits& limits = A::Limits::standard) {
    fs::create_directories(fs::path(root) / "out");
    A::Inflation inflation;
    // An empty anonymous file for gunzip to fill.
    int tar = emptyFile();
    if (auto r = A::gunzip(file(gz), tar, limits, inflation)) return *r;
    int into = ::open((root + "/out").c_str(), O_RDONLY | O_DIRECTORY);
    // Every archive here uses "foo" as its top folder.
    auto r = A::extract(tar, "foo", into, limits, inflation);
    ::close(into);
    return r.value_or("");
  }
  std::string unpackTar(const std::string& tar) { return unpack(gzip(tar)); }
  ~ArchiveTest() override {
    for (int fd : fds) ::close(fd);
  }
  std::string root;
  std::vector<int> fds;
};

// The minimal manifest that every accepted archive needs.
const std::string kManifest = tarEntry("foo/plugin.json", "{}");

TEST(ArchivePure, OctalAndPaxAndParts) {
  // Leading blanks are skipped, and a trailing space or NUL ends the digits.
  EXPECT_EQ(A::octal(std::string_view("  0644 \0", 8)), 0644);
  EXPECT_EQ(A::octal(std::string_view("\0\0\0\0", 4)), 0);
  // '8' is not an octal digit.
  EXPECT_FALSE(A::octal("0689"));
  EXPECT_FALSE(A::octal("\x80"));
  EXPECT_FALSE(A::octal("77777777777777"));  // above 2^40 - 1
  EXPECT_EQ(A::paxPath(paxRecord("path", "foo/x") + paxRecord("mtime", "1")), "foo/x");
  EXPECT_EQ(A::paxPath(paxRecord("mtime", "1")), "");
  EXPECT_FALSE(A::paxPath(paxRecord("size", "1")));
  EXPECT_FALSE(A::paxPath(paxRecord("linkpath", "x")));
  // Length 5 ends on 'b', not on a line feed.
  EXPECT_FALSE(A::paxPath("5 a=b\nx"));
  EXPECT_FALSE(A::paxPath(paxRecord("path", "\xff")));
  for (const char* bad : {"foo/./a", "foo//a", "/foo/a", "bar/a", "foo/a\x01", "foo/../a"})
    EXPECT_FALSE(A::parts(bad, "foo", 32)) << bad;
  std::string deep = "foo";
  for (int i = 0; i < 32; i++) deep += "/d";
  // 33 pieces counting top exceed a depth of 32.
  EXPECT_FALSE(A::parts(deep, "foo", 32));
  // The trailing slash is stripped and top is removed.
  EXPECT_EQ(A::parts("foo/a/b/", "foo", 32), (std::vector<std::string>{"a", "b"}));
}

TEST(ArchivePure, HeaderChecksumIsOverUnsignedBytes) {
  std::string block = tarEntry("foo/plugin.json", "").substr(0, 512);
  // A name byte above 0x7F whose checksum was written as if bytes were signed.
  block[20] = static_cast<char>(0xC3);
  block[21] = static_cast<char>(0xA9);
  unsigned sum = 0;
  int signedSum = 0;
  for (int i = 0; i < 512; i++) {
    // Counts the checksum field as spaces, as header() does.
    unsigned char c = (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
    sum += c;
    signedSum += (i >= 148 && i < 156) ? ' ' : static_cast<signed char>(block[i]);
  }
  char field[8];
  // Read as signed, the two high bytes are negative, so this sum comes out smaller than the
  // correct one.
  std::snprintf(field, 8, "%06o", signedSum);
  // Seven bytes: six digits and the NUL. Byte 155 keeps its space.
  std::memcpy(block.data() + 148, field, 7);
  EXPECT_FALSE(A::header(reinterpret_cast<const uint8_t*>(block.data())));
  std::snprintf(field, 8, "%06o", sum);
  std::memcpy(block.data() + 148, field, 7);
  EXPECT_TRUE(A::header(reinterpret_cast<const uint8_t*>(block.data())));
}

TEST_F(ArchiveTest, UnpacksFilesFoldersAndModes) {
  // Has an explicit folder, an executable file, a nested file with implicit parents, and a file
  // whose path comes from the ustar prefix "foo/lib".
  std::string tar = tarEntry("foo/", "", '5') + kManifest + tarEntry("foo/bin/tool", "#!", '0', 0700) +
                    tarEntry("foo/a/b/c.txt", "", '0', 0666) + tarEntry("plugin.json", "x", '0', 0644, "foo/lib") +
                    tarEnd() + "garbage after the end";
  // The trailing garbage is never read, because walk stops at the first zero block.
  EXPECT_EQ(unpackTar(tar), "");
  fs::path out = fs::path(root) / "out";
  // Mode 0700 has an execute bit, so it becomes 0755; mode 0666 becomes 0644.
  EXPECT_EQ(fs::status(out / "bin/tool").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(out / "a/b/c.txt").permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_TRUE(fs::exists(out / "lib/plugin.json"));
  EXPECT_EQ(fs::file_size(out / "a/b/c.txt"), 0u);
}

TEST_F(ArchiveTest, RefusesHostileTarsWithTheirSentence) {
  std::string deep = "foo";
  for (int i = 0; i < 32; i++) deep += "/d";
  // Two byte spellings of one name that are canonically equivalent.
  std::string composed = "foo/caf\xc3\xa9", decomposed = "foo/cafe\xcc\x81";
  // Sentences depend on walk's check order. "file then folder" reports the relative part "a" from
  // makeFolders, while path and duplicate errors report the full path.
  struct Case {
    const char* what;
    std::string tar;
    std::string sentence;
  } cases[] = {
      {"dot-dot", tarEntry("foo/../evil", "x") + kManifest, "foo/../evil isn't inside foo/ or is more than 32 folders deep"},
      {"outside", tarEntry("bar/a", "x"), "bar/a isn't inside foo/ or is more than 32 folders deep"},
      {"absolute", tarEntry("/foo/a", "x"), "/foo/a isn't inside foo/ or is more than 32 folders deep"},
      {"33 deep", tarEntry("x", "", '0', 0644, deep), deep + "/x isn't inside foo/ or is more than 32 folders deep"},
      {"symlink", kManifest + tarEntry("foo/l", "", '2'), "foo/l is a link or a special file; an official plugin has only files and folders"},
      {"hard link", kManifest + tarEntry("foo/h", "", '1'), "foo/h is a link or a special file; an official plugin has only files and folders"},
      {"device", kManifest + tarEntry("foo/dev", "", '3'), "foo/dev is a link or a special file; an official plugin has only files and folders"},
      {"fifo", kManifest + tarEntry("foo/p", "", '6'), "foo/p is a link or a special file; an official plugin has only files and folders"},
      {"duplicate", kManifest + kManifest, "foo/plugin.json is in the archive twice"},
      {"folder twice", tarEntry("foo/a/", "", '5') + tarEntry("foo/a", "", '5'), "foo/a is in the archive twice"},
      {"composed and decomposed", tarEntry(composed, "1") + tarEntry(decomposed, "2"), decomposed + " is in the archive twice"},
      {"pycache", tarEntry("foo/__PyCache__/x.pyc", "x"), "foo/__PyCache__/x.pyc is a name Velto keeps for itself"},
      {"reserved", tarEntry("foo/.Leases", "x"), "foo/.Leases is a name Velto keeps for itself"},
      {"file then folder", tarEntry("foo/a", "x") + tarEntry("foo/a/b", "x"), "a is both a file and a folder"},
      {"top as a file", tarEntry("foo", "x"), "foo isn't inside foo/"},
      {"no manifest", tarEntry("foo/x", "x") + tarEnd(), "the archive has no foo/plugin.json"},
      {"truncated member", kManifest + tarEntry("foo/big", std::string(2000, 'x')).substr(0, 1000), "the archive ends too soon"},
      {"two pax headers", paxEntry(paxRecord("mtime", "1")) + paxEntry(paxRecord("path", "foo/x")) + kManifest, "the archive is damaged"},
      {"pax size", paxEntry(paxRecord("size", "1")) + kManifest, "the archive has an extended header Velto doesn't accept"},
      {"folder with data", tarEntry("foo/d/", "x", '5'), "the archive is damaged"},
      {"bad checksum", [] { auto t = kManifest; t[0] = 'g'; return t; }(), "the archive is damaged"},
  };
  // out is removed before each case so entries left by earlier cases cannot cause "File exists".
  for (const Case& c : cases) {
    fs::remove_all(fs::path(root) / "out");
    EXPECT_EQ(unpackTar(c.tar), c.sentence) << c.what;
    // Nothing was written outside the target folder.
    EXPECT_FALSE(fs::exists(fs::path(root) / "evil")) << c.what;
  }
}

TEST_F(ArchiveTest, PaxPathAndHarmlessPaxRecords) {
  // The first pax path replaces the name "ignored". The second pax header has no path, so
  // kManifest keeps its own name.
  std::string tar = paxEntry(paxRecord("path", "foo/long-name.txt")) + tarEntry("ignored", "x") +
                    paxEntry(paxRecord("mtime", "1") + paxRecord("uid", "0")) + kManifest + tarEnd();
  EXPECT_EQ(unpackTar(tar), "");
  EXPECT_TRUE(fs::exists(fs::path(root) / "out/long-name.txt"));
  EXPECT_TRUE(fs::exists(fs::path(root) / "out/plugin.json"));
}

TEST_F(ArchiveTest, EntryCountLimit) {
  std::string tar = kManifest;
  // With the manifest there are 20001 headers, so the header counter trips.
  for (int i = 0; i < 20000; i++) tar += tarEntry("foo/f" + std::to_string(i), "");
  EXPECT_EQ(unpackTar(tar + tarEnd()), "the archive has more than 20000 entries");
}

TEST_F(ArchiveTest, GzipLayerRefusals) {
  std::string tar = kManifest + tarEnd();
  std::string gz = gzip(tar);
  // Two concatenated members are refused as trailing data.
  EXPECT_EQ(unpack(gz + gz), "the download has data after its archive");
  // Cuts off the 8-byte trailer and part of the deflate data.
  EXPECT_EQ(unpack(gz.substr(0, gz.size() - 12)), "the download ends too soon");
  EXPECT_EQ(unpack("PK\x03\x04 not gzip"), "the download isn't a gzip file");
  std::string damaged = gz;
  // Flips bytes inside the deflate data. Which refusal results depends on how zlib meets the
  // damage, so any of three is accepted.
  damaged[12] ^= 0x55;
  damaged[13] ^= 0x55;
  std::string r = unpack(damaged);
  EXPECT_TRUE(r == "the download is damaged" || r == "the download ends too soon" || r == "the archive is damaged") << r;
}

TEST_F(ArchiveTest, GzipBombPastEachRatio) {
  // A small archive may inflate to the 4 MiB floor and no further.
  A::Limits limits;
  std::string zeros(5 * 1048576, '\0');
  // The download is tiny, so the cap is the 4 MiB floor, and 5 MiB of output passes it.
  EXPECT_EQ(unpack(gzip(zeros, 9), limits), "the download unpacks to more than 100 times its size");
  // Past the whole-expansion cap (scaled down so the test stays small).
  limits.expanded = 8 * 1048576;
  // A huge ratio lifts the cap to `expanded`, so the MB cap is the one that trips.
  limits.ratio = 100000;
  EXPECT_EQ(unpack(gzip(std::string(9 * 1048576, '\0'), 9), limits), "the download unpacks to more than 8 MB");
  // One file past the per-file ratio, inside an archive whose other bytes keep the gzip cap high.
  A::Limits standard;
  fs::remove_all(fs::path(root) / "out");
  // The incompressible noise raises the download size and so the gzip cap. The 10 MiB of zeros
  // spans few compressed bytes, which breaks the per-file ratio.
  std::string tar = kManifest + tarEntry("foo/noise", incompressible(5 * 1048576)) +
                    tarEntry("foo/zeros", std::string(10 * 1048576, '\0')) + tarEnd();
  EXPECT_EQ(unpack(gzip(tar, 9), standard), "foo/zeros unpacks to more than 200 times its compressed size");
  fs::remove_all(fs::path(root) / "out");
  tar = kManifest + tarEntry("foo/noise", incompressible(5 * 1048576)) +
        tarEntry("foo/zeros", std::string(3 * 1048576, '\0')) + tarEnd();
  // 3 MiB is below ratioFloor, so the per-file check is skipped and the archive is accepted.
  EXPECT_EQ(unpack(gzip(tar, 9), standard), "");
}

TEST_F(ArchiveTest, ExtractNeverReplacesOrEscapes) {
  fs::create_directories(fs::path(root) / "out");
  fs::create_directories(fs::path(root) / "elsewhere");
  // out/lib is a symlink to a sibling folder, so mkdirat of "lib" finds an existing entry and
  // refuses. Nothing reaches "elsewhere".
  fs::create_directory_symlink("../elsewhere", fs::path(root) / "out/lib");
  std::string tar = tarEntry("foo/lib/x.js", "x") + kManifest + tarEnd();
  std::string r = unpackTar(tar);
  EXPECT_EQ(r.rfind("lib couldn't be made (", 0), 0u) << r;
  EXPECT_TRUE(fs::is_empty(fs::path(root) / "elsewhere"));
  fs::remove_all(fs::path(root) / "out");
  fs::create_directories(fs::path(root) / "out");
  std::ofstream(fs::path(root) / "out/plugin.json") << "old";
  // O_EXCL refuses the existing file; the parenthesis holds strerror's text for EEXIST.
  EXPECT_EQ(unpackTar(kManifest + tarEnd()), "plugin.json couldn't be written (File exists)");
}

TEST_F(ArchiveTest, PayloadDigestMatchesTheRule) {
  std::string content = R"({"name":"foo"})";
  int gz = file(gzip(tarEntry("foo/plugin.json", content) + tarEnd()));
  // A one-line listing: "f 644 <content hash> plugin.json\n".
  EXPECT_EQ(A::payloadDigest(gz, "foo", root, A::Limits::standard), hex("f 644 " + hex(content) + " plugin.json\n"));
  int nested = file(gzip(tarEntry("foo/a/b/x", "", '0', 0755) + tarEntry("foo/plugin.json", content) + tarEnd()));
  // The implicit folders a and a/b appear as "d" lines, all lines sort by path, and mode 0755
  // becomes 755.
  EXPECT_EQ(A::payloadDigest(nested, "foo", root, A::Limits::standard),
            hex("d a\nd a/b\nf 755 " + hex("") + " a/b/x\nf 644 " + hex(content) + " plugin.json\n"));
  int refused = file(gzip(tarEntry("foo/l", "", '2') + tarEnd()));
  // A refused archive gives no digest.
  EXPECT_FALSE(A::payloadDigest(refused, "foo", root, A::Limits::standard));
}

TEST_F(ArchiveTest, SnapshotIsAPrivateCopyOfWhatWasHashed) {
  std::string path = root + "/download.tar.gz";
  std::ofstream(path, std::ios::binary) << "archive bytes";
  auto snap = A::snapshot(path, root, A::Limits::standard);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->sha, hex("archive bytes"));
  // Overwriting the original afterwards leaves the private copy as it was: the 13 original bytes
  // are still read back.
  std::ofstream(path, std::ios::binary) << "replaced";
  char buffer[64] = {};
  EXPECT_EQ(::read(snap->descriptor, buffer, sizeof buffer), 13);
  EXPECT_STREQ(buffer, "archive bytes");
  ::close(snap->descriptor);
  fs::create_symlink(path, root + "/link");
  // Refused in turn by O_NOFOLLOW, by the regular-file check, and by a download limit of 4 bytes
  // against a 13-byte file.
  EXPECT_FALSE(A::snapshot(root + "/link", root, A::Limits::standard));
  EXPECT_FALSE(A::snapshot(root, root, A::Limits::standard));
  A::Limits small;
  small.download = 4;
  EXPECT_FALSE(A::snapshot(path, root, small));
  // Nothing named is left behind by the anonymous copies.
  for (auto& e : fs::directory_iterator(root)) EXPECT_NE(e.path().filename().string().rfind(".snapshot-", 0), 0u);
}

}  // namespace
