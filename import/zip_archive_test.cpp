/*
 * Tests that ZipArchive opens archives built by ZipBuilder, extracts stored and deflated entries,
 * and refuses damaged or oversized ones with the exact messages users see. They cover the
 * end-record search past a full-length comment, the ZIP64 markers, entry counts beyond the
 * directory, overlapping entries, unsafe names, encryption and links, the size, total and ratio
 * limits, and the inflate and CRC checks. Most cases reduce to one string through openingError,
 * and a last test pins down ByteReader's bounds.
 */
#include "import/zip_archive.h"

#include <gtest/gtest.h>

#include "import/import_result.h"
#include "import/zip_archive_testing.h"

namespace velto_import {
namespace {

using testing::ZipBuilder;

// The export limits: 10000 entries, 1 GiB per entry, 4 GiB in all, ratio 200 from 4 MiB up.
const ZipArchive::Limits kLimits = ZipArchive::kExportLimits;

// Turns an opening into one comparable string: the error's description, or the count of entries
// kept.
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
  // A builder with no items makes an archive with only the end record, which opens with nothing in
  // it.
  EXPECT_EQ(openingError([] { ZipBuilder b; return b; }()), "opened with 0");
  std::vector<uint8_t> tiny(21, 0);
  // 21 bytes are one fewer than the smallest end record.
  EXPECT_THROW(ZipArchive(std::make_shared<std::vector<uint8_t>>(tiny), kLimits), ImportError);

  ZipBuilder comment;
  // The longest comment a zip can carry still leaves the end record inside the search window.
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
  // The end record claims three entries while the directory holds one record.
  beyond.totalOverride = 3;  // more records than the directory holds
  beyond.items = {{"a", "a"}};
  EXPECT_EQ(openingError(beyond), "Damaged zip directory");

  ZipBuilder overlap;
  overlap.items = {{"a", "aaaa"}, {"b", "bbbb"}};
  // 30 header bytes, a one-byte name and four data bytes go back over all of a, so both spans
  // start at the same header and the second overlaps the first.
  overlap.items[1].offsetShift = -(30 + 1 + 4);  // b's record points at a's header
  overlap.items[1].name = "a";
  EXPECT_EQ(openingError(overlap), "Damaged zip file: its entries overlap");

  ZipBuilder storedSizes;
  storedSizes.items = {{"a", "aaaa"}};
  // A stored entry whose declared size differs from its compressed size is refused at opening.
  storedSizes.items[0].declaredSize = 5;
  EXPECT_EQ(openingError(storedSizes), "Damaged zip entry");

  ZipBuilder badLocal;
  badLocal.items = {{"a", "aaaa"}};
  // The directory points one byte into the local header, so its signature doesn't match.
  badLocal.items[0].offsetShift = 1;
  EXPECT_EQ(openingError(badLocal), "Damaged zip entry");
}

TEST(ZipArchive, DropsUnsafeNamesEncryptedEntriesAndLinks) {
  ZipBuilder b;
  // Only "ok/..x" and "a//b" of these pass isSafeName; the empty name, the absolute path, the
  // backslash and both ".." paths are dropped.
  for (const char* name : {"", "/etc/passwd", "a\\b", "../x", "a/../../x", "ok/..x", "a//b"}) b.items.push_back({name, "d"});
  b.items.push_back({std::string("nul\0x", 5), "d"});
  ZipBuilder::Item encrypted{"secret", "d"};
  encrypted.flags = 1;
  ZipBuilder::Item link{"link", "/etc/passwd"};
  // Unix host with mode 0120777 in the external attributes, that is a symbolic link.
  link.madeBy = (3 << 8) | 20;
  link.external = 0xA1FF0000u;
  ZipBuilder::Item dosLink = link;
  dosLink.name = "dos-link";
  // The same attributes from a non-Unix host aren't read as a file mode, so the entry is kept as a
  // file.
  dosLink.madeBy = 20;
  b.items.insert(b.items.end(), {encrypted, link, dosLink});
  ZipArchive archive(b.build(), kLimits);
  std::vector<std::string> names;
  for (const auto& e : archive.entries()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ok/..x", "a//b", "dos-link"}));
}

TEST(ZipArchive, AppliesSizeTotalAndRatioLimits) {
  ZipBuilder::Item big{"big", "x"};
  // One byte over the 1073741824-byte limit, which the message gives as 1024 MB.
  big.declaredSize = 1073741825;
  big.declaredCompressed = 1;
  ZipBuilder one;
  one.items = {big};
  EXPECT_EQ(openingError(one), "big in the zip file is over 1024 MB");

  // Small limits: 10 entries, 100000 bytes per entry, 1500 bytes in all, ratio 200 from 400 bytes
  // up.
  ZipArchive::Limits small{10, 100000, 1500, 200, 400};
  ZipBuilder total;
  total.items = {{"a", std::string(800, 'a')}, {"b", std::string(800, 'b')}};
  EXPECT_EQ(openingError(total, small), "The zip file unpacks to more than 0 MB");
  ZipBuilder ratio;
  // 100000 zero bytes deflate to far under 500 bytes, so the ratio passes 200.
  ratio.items = {{"bomb", std::string(100000, '\0'), true}};
  EXPECT_EQ(openingError(ratio, small), "bomb in the zip file unpacks to more than 200 times its size");
  ZipBuilder underFloor;
  // 399 bytes are under the 400-byte floor, so the ratio isn't checked however well they compress.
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
  // The stream inflates to 100 bytes, one more than declared, and fills inflated's spare byte.
  longer.declaredSize = 99;
  EXPECT_EQ(extractError(longer), "Couldn't inflate d");
  ZipBuilder::Item shorter{"d", std::string(100, 'z'), true};
  shorter.declaredSize = 101;
  EXPECT_EQ(extractError(shorter), "Couldn't inflate d");
  ZipBuilder::Item flipped{"s", "stored"};
  // A stored entry with a wrong CRC passes the opening and fails only when extracted.
  flipped.crcFlip = 1;
  EXPECT_EQ(extractError(flipped), "s is damaged");
  ZipBuilder::Item method{"m", "data"};
  // Methods other than 0 and 8 open but are refused by extract.
  method.method = 12;
  EXPECT_EQ(extractError(method), "Unsupported zip compression method 12");
}

TEST(ByteReader, NeverReadsPastTheEnd) {
  std::vector<uint8_t> bytes{1, 2, 3};
  ByteReader r(bytes);
  // The failed four-byte read doesn't move the cursor, so the next read still starts at the first
  // byte and gives 0x0201, little-endian.
  EXPECT_FALSE(r.integer<uint32_t>().has_value());
  EXPECT_EQ(r.integer<uint16_t>(), 0x0201);
  EXPECT_FALSE(r.skip(-1));
  // One byte remains after the 16-bit read, so two can't be taken.
  EXPECT_FALSE(r.bytes(2).has_value());
  EXPECT_EQ(r.integer<uint8_t>(), 3);
  EXPECT_FALSE(r.integer<uint8_t>().has_value());
  std::vector<uint8_t> negative{0xFF, 0xFF, 0xFF, 0xFF};
  // The bytes are assembled unsigned and then cast, so four 0xFF bytes read as -1.
  EXPECT_EQ(ByteReader(negative).integer<int32_t>(), -1);
}

}  // namespace
}  // namespace velto_import
