#include <gtest/gtest.h>

#include <string>

#include "sync/core/test_support.h"

namespace velto_core_test {
namespace {

Reply list(std::string_view request) {
  return callWith(velto_buf_free, velto_vault_list, reinterpret_cast<const uint8_t*>(request.data()),
                  request.size());
}

const std::string A = "aaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string B = "bbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string C = "cccccccccccccccccccccccc27";

std::string names(std::initializer_list<std::string> all) {
  std::string out = "[";
  for (const std::string& name : all) out += (out.size() > 1 ? "," : "") + ("\"" + name + "\"");
  return out + "]";
}

TEST(ListingTest, SortsRecordsAndPlaceholdersIntoTheReply) {
  struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {R"({"names":[]})", R"({"open":[],"pending":[],"present":[]})"},
      {R"({"names":[],"known":[]})", R"({"open":[],"pending":[],"present":[]})"},
      // Without "known" every record is to be opened; names come out in byte order.
      {"{\"names\":" + names({B + ".qms", A + ".qms"}) + "}",
       R"({"open":[")" + A + "\",\"" + B + R"("],"pending":[],"present":[")" + A + "\",\"" + B + "\"]}"},
      // A known record is present but not to be opened.
      {"{\"names\":" + names({A + ".qms", B + ".qms"}) + ",\"known\":" + names({A}) + "}",
       R"({"open":[")" + B + R"("],"pending":[],"present":[")" + A + "\",\"" + B + "\"]}"},
      // A placeholder is pending unless known; with its record it is present once.
      {"{\"names\":" + names({"." + A + ".qms.icloud", "." + B + ".qms.icloud", B + ".qms"}) +
           ",\"known\":" + names({A}) + "}",
       R"({"open":[")" + B + R"("],"pending":[")" + B + R"("],"present":[")" + A + "\",\"" + B + "\"]}"},
      // The same record twice is opened twice, present once.
      {"{\"names\":" + names({C + ".qms", C + ".qms"}) + "}",
       R"({"open":[")" + C + "\",\"" + C + R"("],"pending":[],"present":[")" + C + "\"]}"},
      // Ignored: upper case, 25 characters, an upper-case extension, ".qms" alone, other extensions,
      // a placeholder without its dot, the empty name.
      {"{\"names\":" +
           names({"AAAAAAAAAAAAAAAAAAAAAAAAAA.qms", A.substr(1) + ".qms", A + ".QMS", ".qms", A + ".json",
                  A + ".qms.icloud", "", ".qms.icloud", A + ".qms.tmp"}) +
           "}",
       R"({"open":[],"pending":[],"present":[]})"},
      // The array form: names, then known.
      {"[" + names({A + ".qms"}) + "]", R"({"open":[")" + A + R"("],"pending":[],"present":[")" + A + "\"]}"},
      {"[" + names({A + ".qms"}) + "," + names({A}) + "]", R"({"open":[],"pending":[],"present":[")" + A + "\"]}"},
      {" {\"names\":[]} \n", R"({"open":[],"pending":[],"present":[]})"},
  };
  for (const Case& c : cases) {
    Reply reply = list(c.request);
    EXPECT_EQ(reply.status, VELTO_OK) << c.request << " " << reply.output;
    EXPECT_EQ(reply.output, c.reply) << c.request;
  }
}

TEST(ListingTest, RefusesAnythingButARequest) {
  const std::string refused[] = {
      "",
      "{",
      "null",
      "[]",
      "{}",
      R"({"known":[]})",
      R"({"names":[],"names":[]})",
      R"({"names":[],"known":[],"known":[]})",
      R"({"names":[],"other":1})",
      R"({"names":"a.qms"})",
      R"({"names":[1]})",
      R"({"names":[null]})",
      R"({"names":[["a"]]})",
      R"({"names":[],"known":null})",
      R"([[],[],[]])",
      R"([[], 1])",
      R"(["a.qms"])",
      R"({"names":[]} x)",
      R"({"names":[]}{})",
      "{\"names\":[\"\xff\"]}",
      // A JSON text holds no raw zero byte and no byte order mark, not even at its ends.
      std::string("{\"names\":[]}\0", 13),
      std::string("{\"names\":[]}\0x", 14),
      std::string("[[]]\0\0", 6),
      "\xef\xbb\xbf{\"names\":[]}",
  };
  for (const std::string& request : refused) {
    Reply reply = list(request);
    EXPECT_EQ(reply.status, VELTO_BAD_ARGUMENT) << request;
    EXPECT_EQ(reply.output, R"({"code":"json"})") << request;
  }
}

TEST(ListingTest, RequestSizeIsLimited) {
  std::string request(16777216, ' ');
  EXPECT_EQ(list(request).output, R"({"code":"json"})");
  request.push_back(' ');
  EXPECT_EQ(list(request).output, R"({"code":"tooLarge"})");
  EXPECT_EQ(callWith(velto_buf_free, velto_vault_list, nullptr, size_t{3}).output, R"({"code":"argument"})");
}

}  // namespace
}  // namespace velto_core_test
