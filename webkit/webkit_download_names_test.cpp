#include "webkit/webkit_download_names.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

namespace {

bool validUTF8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(WebKitDownloadNames, SuggestedNamesBecomeSafeFileNames) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // ZWJ sequence
  struct Case {
    std::string suggested;
    std::string expected;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"\x01\x02\x1F\x7F", "download"},
      {"...  . ", "download"},
      {"", "download"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"a/b:c", "a_b_c"},
      {"...hidden.txt", "hidden.txt"},
      {"name. ", "name"},
      {".pdf", "pdf"},
      {"in\xE2\x80\xAEvoice.exe", "invoice.exe"},     // right-to-left override removed
      {"new\nline\t.txt", "newline.txt"},
      {family + ".png", family + ".png"},             // joiners inside the emoji stay
      {"\xF4\x8F\xBF\xBF" "x", "x"},                  // an unassigned code point goes
      {"bad\xFF" "byte", "badbyte"},
  };
  for (const Case& c : cases) EXPECT_EQ(WebKitDownloadNames::safe(c.suggested), c.expected) << c.suggested;
}

TEST(WebKitDownloadNames, LongNamesAreCutToFitKeepingShortExtensions) {
  std::string longPdf = std::string(296, 'a') + ".pdf";
  std::string safe = WebKitDownloadNames::safe(longPdf);
  EXPECT_EQ(safe.size(), 255u);
  EXPECT_TRUE(endsWith(safe, ".pdf"));

  std::string longExtension = std::string(259, 'b') + "." + std::string(40, 'e');
  safe = WebKitDownloadNames::safe(longExtension);
  EXPECT_EQ(safe.size(), 255u);
  EXPECT_EQ(safe, longExtension.substr(0, 255));

  // Room left for a writer's partial-file suffix: the extension still stays.
  for (size_t length : {245u, 250u, 255u}) {
    std::string name = std::string(length - 4, 'w') + ".zip";
    safe = WebKitDownloadNames::safe(name, 244);
    EXPECT_EQ(safe.size(), 244u) << length;
    EXPECT_TRUE(endsWith(safe, ".zip"));
  }
  EXPECT_EQ(WebKitDownloadNames::safe(std::string(300, 'x'), 999).size(), 255u);  // never past the limit

  // Multi-byte characters are cut whole: valid UTF-8, at most 255 bytes.
  std::string wide;
  for (int i = 0; i < 120; ++i) wide += "\xE6\x97\xA5";  // 360 bytes
  safe = WebKitDownloadNames::safe(wide + ".txt");
  EXPECT_LE(safe.size(), 255u);
  EXPECT_GE(safe.size(), 250u);
  EXPECT_TRUE(validUTF8(safe));
  EXPECT_TRUE(endsWith(safe, ".txt"));

  // A cut that lands after dots or spaces drops them, as any end of the name does, so the name
  // stays as it is when made safe again.
  for (const std::string& tail : {std::string(" "), std::string("."), std::string(". \xE3\x80\x80")}) {
    std::string suggested = std::string(250, 'c') + tail + tail + tail + tail + tail + std::string(60, 'd');
    for (const std::string& extension : {std::string(), "." + std::string(40, 'e')}) {
      safe = WebKitDownloadNames::safe(suggested + extension);
      EXPECT_EQ(safe, std::string(250, 'c')) << tail << extension;
      EXPECT_EQ(WebKitDownloadNames::safe(safe), safe);
    }
    safe = WebKitDownloadNames::safe(suggested + ".pdf");
    EXPECT_EQ(safe, std::string(250, 'c') + ".pdf") << tail;
  }

  // One character that can't be cut (a base with hundreds of combining marks) never leaves a
  // hidden ".ext" file.
  std::string cluster = "e";
  for (int i = 0; i < 150; ++i) cluster += "\xCC\x81";
  safe = WebKitDownloadNames::safe(cluster + ".pdf");
  EXPECT_EQ(safe, "download.pdf");
}

}  // namespace
