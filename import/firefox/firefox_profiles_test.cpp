#include "import/firefox/firefox_profiles.h"

#include <gtest/gtest.h>

namespace velto_import {
namespace {

using P = Firefox::Profile;

TEST(FirefoxProfiles, LineEndsBlanksAndNames) {
  struct Case {
    const char* name;
    std::string ini;
    std::vector<P> expected;
  } cases[] = {
      {"LF", "[Profile0]\nName=a\nPath=p0\n[Profile1]\nPath=p1\nDefault=1\n", {{"p1", "p1", true}, {"a", "p0", false}}},
      {"CR LF", "[Profile0]\r\nName=a\r\nPath=p0\r\n[Profile1]\r\nPath=p1\r\nDefault=1\r\n",
       {{"p1", "p1", true}, {"a", "p0", false}}},
      {"CR alone", "[Profile0]\rName=a\rPath=p0\r", {{"a", "p0", false}}},
      {"other breaks", "[Profile0]\vName=a\fPath=p0\xC2\x85[Profile1]\xE2\x80\xA8Path=p1\xE2\x80\xA9", {{"a", "p0", false}, {"p1", "p1", false}}},
      {"trimmed lines", "  [Profile0]\t\n\t Path=p0 \n\xC2\xA0Name=n\xE3\x80\x80\n", {{"n", "p0", false}}},
      {"blank before =", "[Profile0]\nPath =p0\n", {}},
      {"comments", "; top\n[Profile0]\n#Path=no\nPath=p0\n", {{"p0", "p0", false}}},
      {"empty Name", "[Profile0]\nName=\nPath=p0\n", {{"", "p0", false}}},
      {"later key wins", "[Profile0]\nPath=old\nPath=new\n", {{"new", "new", false}}},
      {"install default", "[Install4F96]\nDefault=p1\n[Profile0]\nPath=p0\nDefault=1\n[Profile1]\nPath=p1\n",
       {{"p1", "p1", true}, {"p0", "p0", false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Firefox::profiles(c.ini), c.expected) << c.name;
}

}  // namespace
}  // namespace velto_import
