/*
 * Tests OfficialPin::parse on pin documents built by a helper that keys artifacts by this build's
 * platform, so entries are skipped only where a case means them to be. It covers acceptance and
 * order, skipping, refusal of the whole list for each broken rule, the version pattern and the
 * order of manifest refusals.
 */
#include "plugins/official/official_pin.h"

#include <gtest/gtest.h>

#include "base/json.h"

using plugins::OfficialPin;

namespace {

// 64 lower-case hex digits, a digest isSHA accepts.
const std::string kSHA(64, 'a');

// extra is spliced in just before the element's closing brace, so it must start with a comma.
std::string element(const std::string& name, const std::string& extra = "", const std::string& sha = kSHA,
                    const std::string& release = "https://example.test/r", const std::string& file = "p.tar.gz") {
  return R"({"name":")" + name + R"(","version":"1.2.3","release":")" + release + R"(","artifacts":{")" +
         std::string(OfficialPin::platformKey()) + R"(":{"file":")" + file + R"(","sha256":")" + sha + R"("}})" +
         extra + "}";
}

// EXPECT_TRUE on the JSON parse keeps a malformed test document apart from a refusal by the pin
// parser.
std::optional<OfficialPin> parse(const std::string& plugins, const std::string& version = "1") {
  auto v = velto::parseJSON(R"({"version":)" + version + R"(,"plugins":[)" + plugins + "]}");
  EXPECT_TRUE(v.ok()) << plugins;
  return OfficialPin::parse(&*v);
}

// beta reserves nothing, so the claims object names only al, and sortedKeys fixes the key order of
// the compared text.
TEST(OfficialPin, AcceptsAGoodListInOrder) {
  auto pin = parse(element("alpha", R"(,"reservedPrograms":["al"])") + "," + element("beta"));
  ASSERT_TRUE(pin);
  ASSERT_EQ(pin->entries.size(), 2u);
  EXPECT_EQ(pin->entries[0].url, "https://example.test/r/p.tar.gz");
  EXPECT_EQ(pin->entry("beta")->name, "beta");
  EXPECT_FALSE(pin->entry("gamma"));
  auto doc = pin->registryDocument();
  EXPECT_EQ(velto::JSONText(doc, {.sortedKeys = true}), R"({"claims":{"al":"alpha"},"legacyInstalls":[],"version":1})");
}

// The first alpha has only a macos-arm64 artifact, so it is skipped, and the second alpha is
// accepted as the only entry despite sharing its name.
TEST(OfficialPin, ElementWithoutThisPlatformIsSkippedAndFreesItsName) {
  std::string other = R"({"name":"alpha","version":"1.2.3","release":"https://x.test","artifacts":{"macos-arm64":{"file":"a","sha256":")" +
                      kSHA + R"("}}})";
  auto pin = parse(other + "," + element("alpha"));
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->entries.size(), 1u);
}

// 256 copies of one digest are the accepted boundary, then each case below is parsed on its own
// and must refuse the whole list.
TEST(OfficialPin, RejectsTheWholeListForAnyBrokenRule) {
  std::string many;
  for (int i = 0; i < 17; i++) many += (i ? "," : "") + element("p" + std::to_string(i));
  auto digests = [](int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += std::string(i ? "," : "") + "\"" + kSHA + "\"";
    return s;
  };
  std::string digests256 = digests(256), digests257 = digests(257);
  EXPECT_TRUE(parse(element("a", R"(,"trusted":{"artifacts":[)" + digests256 + "]}")));
  struct Case {
    const char* what;
    std::string plugins;
    std::string version = "1";
  } cases[] = {
      {"17 elements", many},
      {"version 2", element("a"), "2"},
      {"upper-case digest", element("a", "", std::string(64, 'A'))},
      {"63 digits", element("a", "", std::string(63, 'a'))},
      {"plain http", element("a", "", kSHA, "http://example.test/r")},
      {"file with a slash", element("a", "", kSHA, "https://example.test", "x/y")},
      {"file ..", element("a", "", kSHA, "https://example.test", "..")},
      {"shared reservation", element("a", R"(,"reservedPrograms":["t"])") + "," + element("b", R"(,"reservedPrograms":["t"])")},
      {"repeated reservation", element("a", R"(,"reservedPrograms":["t","t"])")},
      {"legacy program not reserved",
       element("a", R"(,"legacyInstall":{"program":"t","root":"Library/Application Support/Velto/CLI","current":"c"})")},
      {"257 trusted", element("a", R"(,"trusted":{"artifacts":[)" + digests257 + "]}")},
      {"duplicate name", element("a") + "," + element("a")},
      {"element not an object", element("a") + ",3"},
  };
  // The what text names whichever case was wrongly accepted.
  for (const Case& c : cases) EXPECT_FALSE(parse(c.plugins, c.version)) << c.what;
}

// "01234.1.1" fails because its first run has five digits, not because of the leading zero;
// "0.0.1" passes.
TEST(OfficialPin, VersionPattern) {
  for (const char* good : {"1.2.3-rc.1", "0.0.1", "12.0.4-beta.2"}) EXPECT_TRUE(OfficialPin::isVersion(good)) << good;
  for (const char* bad : {"1.2", "1.2.3.4", "01234.1.1", "1.2.3-RC.1", "1.2.3-rc", "1.2.3\n"})
    EXPECT_FALSE(OfficialPin::isVersion(bad)) << bad;
}

// The first manifest claims al, which alpha reserves, so there is no refusal. The last case
// expects a claim under contributes to be seen, and the first unreserved program, zz, to be named.
TEST(OfficialPin, ManifestRefusalsInOrder) {
  auto pin = parse(element("alpha", R"(,"reservedPrograms":["al"])"));
  auto entry = *pin->entry("alpha");
  EXPECT_EQ(OfficialPin::refusal(R"({"name":"alpha","version":"1.2.3","programs":[{"name":"al","claim":true}]})", entry),
            std::nullopt);
  EXPECT_EQ(OfficialPin::refusal(R"({"name":"beta","version":"9.9.9"})", entry), "its plugin.json isn't the alpha plugin");
  EXPECT_EQ(OfficialPin::refusal(R"({"name":"alpha","version":"1.2.4"})", entry),
            "its plugin.json isn't version 1.2.3, the one this Velto pins");
  EXPECT_EQ(OfficialPin::refusal(
                R"({"name":"alpha","version":"1.2.3","contributes":{"programs":[{"name":"zz","claim":true},{"name":"yy","claim":true}]}})",
                entry),
            "it claims zz, which this Velto doesn't reserve for it");
}

}  // namespace
