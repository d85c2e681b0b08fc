/*
 * Checks three free functions of the update framework: appcast parsing, version ordering and
 * Ed25519 file signature checks. The signature test makes its own key pair with the testing
 * signing key and a temporary file, so it needs no network or bundle.
 */
#include "platform/updates/updater.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/updates/signing_key_testing.h"

namespace {

// Four items go in and only the first two come out: the third has no enclosure and the fourth has
// a version outside the namespace. The second item takes its version from the enclosure attribute,
// and its display version falls back to that build.
TEST(AppcastTest, ReadsItemsWithTheirChannelSignatureAndVersions) {
  auto items = updates::parseAppcast(R"(<?xml version="1.0"?>
    <rss version="2.0" xmlns:velto="https://velto.app/xml-namespaces/updates"><channel>
      <item><velto:version>200</velto:version><velto:shortVersionString>2.0</velto:shortVersionString>
        <velto:fullReleaseNotesLink>https://velto.app/notes#old</velto:fullReleaseNotesLink>
        <enclosure url="https://velto.app/200.tar.gz" length="12" velto:edSignature="c2ln"/></item>
      <item><velto:channel>nightly</velto:channel>
        <enclosure url="https://velto.app/300.tar.gz" velto:version="300" velto:edSignature="c2ln"/></item>
      <item><velto:version>400</velto:version></item>
      <item><version>500</version><enclosure url="https://velto.app/500.tar.gz"/></item>
    </channel></rss>)");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u) << "an item without a file or a version of our namespace is no item";
  EXPECT_EQ((*items)[0].versionString, "200");
  EXPECT_EQ((*items)[0].displayVersionString, "2.0");
  EXPECT_EQ((*items)[0].channel, std::nullopt);
  EXPECT_EQ((*items)[0].contentLength, 12);
  EXPECT_EQ((*items)[0].fullReleaseNotesURL, "https://velto.app/notes#old");
  EXPECT_EQ((*items)[1].versionString, "300");
  EXPECT_EQ((*items)[1].displayVersionString, "300");
  EXPECT_EQ((*items)[1].channel, "nightly");
  EXPECT_FALSE(updates::parseAppcast("<html/>"));
  EXPECT_FALSE(updates::parseAppcast("not xml"));
  // An entity that reaches for a file is not expanded.
  auto sneaky = updates::parseAppcast(R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY x SYSTEM "file:///etc/passwd">]>
    <rss xmlns:velto="https://velto.app/xml-namespaces/updates"><channel><item><velto:version>&x;</velto:version>
    <enclosure url="https://velto.app/a"/></item></channel></rss>)");
  // The document with the external entity must still parse. No version may contain text read from
  // the referenced file.
  ASSERT_TRUE(sneaky);
  for (const auto& item : *sneaky) EXPECT_EQ(item.versionString.find("root"), std::string::npos);
}

TEST(AppcastTest, VersionsCompareByTheirNumbers) {
  // Each case is also checked with its operands swapped, expecting the negated result. So "007"
  // against "7" and "1.0" against "1" must be equal both ways.
  const std::tuple<const char*, const char*, int> cases[] = {
      {"100", "99", 1}, {"1.10", "1.9", 1}, {"1.0", "1", 0}, {"1.0.1", "1.0", 1}, {"007", "7", 0}, {"2a", "2b", -1}};
  for (auto [a, b, expected] : cases) {
    EXPECT_EQ(updates::compareVersions(a, b), expected) << a << " " << b;
    EXPECT_EQ(updates::compareVersions(b, a), -expected) << b << " " << a;
  }
}

TEST(AppcastTest, OnlyTheKeysSignatureOfTheExactBytesVerifies) {
  updates::testing::SigningKey key;
  std::string publicKey = key.publicKey();
  std::string bytes = "the archive";
  std::string signature = key.sign(bytes);
  // The process id in the name keeps concurrent test runs from sharing one file.
  auto file = std::filesystem::temp_directory_path() / ("velto-updates-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << bytes;
  EXPECT_TRUE(updates::verifyFileSignature(file, signature, publicKey));
  // Whitespace around the public key is tolerated.
  EXPECT_TRUE(updates::verifyFileSignature(file, signature, " " + publicKey + "\t"));
  std::string flipped = signature;
  // The ternary guarantees the character really changes, so the signature differs from the valid
  // one.
  flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(updates::verifyFileSignature(file, flipped, publicKey));
  EXPECT_FALSE(updates::verifyFileSignature(file, "", publicKey));
  EXPECT_FALSE(updates::verifyFileSignature(file, signature, ""));
  // Appending a single byte to the signed file must break verification, and a file that is gone
  // must fail too.
  std::ofstream(file, std::ios::binary | std::ios::app) << "!";
  EXPECT_FALSE(updates::verifyFileSignature(file, signature, publicKey));
  std::filesystem::remove(file);
  EXPECT_FALSE(updates::verifyFileSignature(file, signature, publicKey));
}

}  // namespace
