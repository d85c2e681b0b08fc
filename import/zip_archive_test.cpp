#include "import/zip_archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "import/import_result.h"

namespace velto_import {
namespace {

// Builds zip archives byte by byte, so every field can be made wrong on purpose.
struct ZipBuilder {
  struct Item {
    std::string name;
    std::string data;
    bool deflate = false;
    uint16_t flags = 0, madeBy = 20, method = 0xFFFF;
    uint32_t external = 0;
    int64_t declaredSize = -1, declaredCompressed = -1, offsetShift = 0;
    uint32_t crcFlip = 0;
  };
  std::vector<Item> items;
  std::string tail;  // after the end record (a comment)
  int64_t totalOverride = -1, offsetOverride = -1;

  static void le(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  static std::string rawDeflate(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }
  std::shared_ptr<const std::vector<uint8_t>> build() const {
    std::string out, directory;
    for (const Item& item : items) {
      std::string stored = item.deflate ? rawDeflate(item.data) : item.data;
      uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(item.data.data()),
                                                  static_cast<uInt>(item.data.size()))) ^ item.crcFlip;
      uint16_t method = item.method != 0xFFFF ? item.method : (item.deflate ? 8 : 0);
      int64_t local = static_cast<int64_t>(out.size());
      le(out, 0x04034B50, 4);
      le(out, 20, 2), le(out, item.flags, 2), le(out, method, 2), le(out, 0, 4), le(out, crc, 4);
      le(out, stored.size(), 4), le(out, item.data.size(), 4), le(out, item.name.size(), 2), le(out, 0, 2);
      out += item.name + stored;
      le(directory, 0x02014B50, 4);
      le(directory, item.madeBy, 2), le(directory, 20, 2), le(directory, item.flags, 2), le(directory, method, 2);
      le(directory, 0, 4), le(directory, crc, 4);
      le(directory, item.declaredCompressed >= 0 ? item.declaredCompressed : stored.size(), 4);
      le(directory, item.declaredSize >= 0 ? item.declaredSize : item.data.size(), 4);
      le(directory, item.name.size(), 2), le(directory, 0, 2), le(directory, 0, 2), le(directory, 0, 4);
      le(directory, item.external, 4), le(directory, local + item.offsetShift, 4);
      directory += item.name;
    }
    int64_t offset = static_cast<int64_t>(out.size());
    out += directory;
    le(out, 0x06054B50, 4), le(out, 0, 4), le(out, items.size(), 2);
    le(out, totalOverride >= 0 ? totalOverride : items.size(), 2);
    le(out, directory.size(), 4), le(out, offsetOverride >= 0 ? offsetOverride : offset, 4);
    le(out, tail.size(), 2);
    out += tail;
    return std::make_shared<std::vector<uint8_t>>(out.begin(), out.end());
  }
};

const ZipArchive::Limits kLimits = ZipArchive::kExportLimits;

std::string openingError(const ZipBuilder& b, ZipArchive::Limits limits = kLimits) {
  try {
    ZipArchive archive(b.build(), limits);
    return "opened with " + std::to_string(archive.entries().size());
  } catch (const ImportError& e) {
    return e.description();
  }
}

TEST(ZipArchive, OpensAndExtractsStoredAndDeflatedEntries) {
  ZipBuilder b;
  b.items = {{"Bookmarks.html", "<DL><DT><A HREF=x>x</A></DL>"}, {"data/passwords.csv", std::string(5000, 'p'), true},
             {"empty", "", true}, {"stored-empty", ""}};
  ZipArchive archive(b.build(), kLimits);
  ASSERT_EQ(archive.entries().size(), 4u);
  EXPECT_EQ(archive.entries()[1].name, "data/passwords.csv");
  auto bytes = archive.extract(archive.entries()[1]);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(5000, 'p'));
  EXPECT_TRUE(archive.extract(archive.entries()[2]).empty());
  EXPECT_TRUE(archive.extract(archive.entries()[3]).empty());
}

TEST(ZipArchive, RefusesDamagedAndHostileDirectories) {
  EXPECT_EQ(openingError([] { ZipBuilder b; return b; }()), "opened with 0");
  std::vector<uint8_t> tiny(21, 0);
  EXPECT_THROW(ZipArchive(std::make_shared<std::vector<uint8_t>>(tiny), kLimits), ImportError);

  ZipBuilder comment;
  comment.tail = std::string(65535, 'c');
  EXPECT_EQ(openingError(comment), "opened with 0");

  ZipBuilder zip64;
  zip64.totalOverride = 0xFFFF;
  EXPECT_EQ(openingError(zip64), "ZIP64 archives aren't supported");
  ZipBuilder offset64;
  offset64.offsetOverride = 0xFFFFFFFF;
  EXPECT_EQ(openingError(offset64), "ZIP64 archives aren't supported");

  ZipBuilder many;
  many.totalOverride = 10001;
  EXPECT_EQ(openingError(many), "The zip file has more than 10000 entries");
  ZipBuilder beyond;
  beyond.totalOverride = 3;  // more records than the directory holds
  beyond.items = {{"a", "a"}};
  EXPECT_EQ(openingError(beyond), "Damaged zip directory");

  ZipBuilder overlap;
  overlap.items = {{"a", "aaaa"}, {"b", "bbbb"}};
  overlap.items[1].offsetShift = -(30 + 1 + 4);  // b's record points at a's header
  overlap.items[1].name = "a";
  EXPECT_EQ(openingError(overlap), "Damaged zip file: its entries overlap");

  ZipBuilder storedSizes;
  storedSizes.items = {{"a", "aaaa"}};
  storedSizes.items[0].declaredSize = 5;
  EXPECT_EQ(openingError(storedSizes), "Damaged zip entry");

  ZipBuilder badLocal;
  badLocal.items = {{"a", "aaaa"}};
  badLocal.items[0].offsetShift = 1;
  EXPECT_EQ(openingError(badLocal), "Damaged zip entry");
}

TEST(ZipArchive, DropsUnsafeNamesEncryptedEntriesAndLinks) {
  ZipBuilder b;
  for (const char* name : {"", "/etc/passwd", "a\\b", "../x", "a/../../x", "ok/..x", "a//b"}) b.items.push_back({name, "d"});
  b.items.push_back({std::string("nul\0x", 5), "d"});
  ZipBuilder::Item encrypted{"secret", "d"};
  encrypted.flags = 1;
  ZipBuilder::Item link{"link", "/etc/passwd"};
  link.madeBy = (3 << 8) | 20;
  link.external = 0xA1FF0000u;
  ZipBuilder::Item dosLink = link;
  dosLink.name = "dos-link";
  dosLink.madeBy = 20;
  b.items.insert(b.items.end(), {encrypted, link, dosLink});
  ZipArchive archive(b.build(), kLimits);
  std::vector<std::string> names;
  for (const auto& e : archive.entries()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ok/..x", "a//b", "dos-link"}));
}

TEST(ZipArchive, AppliesSizeTotalAndRatioLimits) {
  ZipBuilder::Item big{"big", "x"};
  big.declaredSize = 1073741825;
  big.declaredCompressed = 1;
  ZipBuilder one;
  one.items = {big};
  EXPECT_EQ(openingError(one), "big in the zip file is over 1024 MB");

  ZipArchive::Limits small{10, 100000, 1500, 200, 400};
  ZipBuilder total;
  total.items = {{"a", std::string(800, 'a')}, {"b", std::string(800, 'b')}};
  EXPECT_EQ(openingError(total, small), "The zip file unpacks to more than 0 MB");
  ZipBuilder ratio;
  ratio.items = {{"bomb", std::string(100000, '\0'), true}};
  EXPECT_EQ(openingError(ratio, small), "bomb in the zip file unpacks to more than 200 times its size");
  ZipBuilder underFloor;
  underFloor.items = {{"fine", std::string(399, '\0'), true}};
  EXPECT_EQ(openingError(underFloor, small), "opened with 1");
}

TEST(ZipArchive, ExtractionChecksTheStreamAndTheCRC) {
  auto extractError = [](ZipBuilder::Item item) {
    ZipBuilder b;
    b.items = {item};
    ZipArchive archive(b.build(), kLimits);
    try {
      archive.extract(archive.entries()[0]);
      return std::string("extracted");
    } catch (const ImportError& e) {
      return e.description();
    }
  };
  ZipBuilder::Item longer{"d", std::string(100, 'z'), true};
  longer.declaredSize = 99;
  EXPECT_EQ(extractError(longer), "Couldn't inflate d");
  ZipBuilder::Item shorter{"d", std::string(100, 'z'), true};
  shorter.declaredSize = 101;
  EXPECT_EQ(extractError(shorter), "Couldn't inflate d");
  ZipBuilder::Item flipped{"s", "stored"};
  flipped.crcFlip = 1;
  EXPECT_EQ(extractError(flipped), "s is damaged");
  ZipBuilder::Item method{"m", "data"};
  method.method = 12;
  EXPECT_EQ(extractError(method), "Unsupported zip compression method 12");
}

TEST(ByteReader, NeverReadsPastTheEnd) {
  std::vector<uint8_t> bytes{1, 2, 3};
  ByteReader r(bytes);
  EXPECT_FALSE(r.integer<uint32_t>().has_value());
  EXPECT_EQ(r.integer<uint16_t>(), 0x0201);
  EXPECT_FALSE(r.skip(-1));
  EXPECT_FALSE(r.bytes(2).has_value());
  EXPECT_EQ(r.integer<uint8_t>(), 3);
  EXPECT_FALSE(r.integer<uint8_t>().has_value());
  std::vector<uint8_t> negative{0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(ByteReader(negative).integer<int32_t>(), -1);
}

}  // namespace
}  // namespace velto_import
