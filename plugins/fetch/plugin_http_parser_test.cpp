/*
 * Tests the response parser by feeding each input whole and then one byte at a time, and requiring
 * both runs to give the same status, reason and body or the same refusal sentence. The cases cover
 * framing, interim answers, malformed heads, limits and header joining.
 */
#include "plugins/fetch/plugin_http_parser.h"

#include <gtest/gtest.h>

namespace plugins {
namespace {

// The answer to the bytes fed whole and then one at a time, or the refusal; both must agree.
std::string parse(const std::string& bytes, bool eof = true, const std::string& method = "GET") {
  // With eof false, an unfinished answer reports "waiting" instead of calling finishAtEOF.
  auto run = [&](bool singly) -> std::string {
    PluginHttpParser p(method, PluginHttpParser::kFetchBodyLimit);
    try {
      bool done = false;
      if (singly) {
        for (char c : bytes)
          if (!done) done = p.feed(std::string_view(&c, 1));
      } else if (!bytes.empty()) {
        done = p.feed(bytes);
      }
      if (!done && eof) p.finishAtEOF();
      if (!done && !eof) return "waiting";
      // Result format is status|reason|body, e.g. "200|OK|hello".
      return std::to_string(p.response().status) + "|" + p.response().reason + "|" + p.response().body;
    } catch (const PluginHttpParser::Refusal& r) {
      return r.refusal.reason;
    }
  };
  std::string whole = run(false);
  // Byte-at-a-time feeding exercises every partial line and the buffer compaction in feed.
  EXPECT_EQ(whole, run(true)) << bytes.substr(0, 60);
  return whole;
}

TEST(PluginHttpParser, Answers) {
  struct Case {
    std::string bytes;
    std::string result;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "200|OK|hello"},
      {"HTTP/1.0 200\r\n\r\nto the end", "200||to the end"},
      {"HTTP/1.1 100 Continue\r\nX: 1\r\n\r\nHTTP/1.1 201 Created\r\ncontent-length: 0\r\n\r\n", "201|Created|"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nT: x\r\n\r\n",
       "200|OK|abcdefghijklmnopqrstuvwxyz"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 3\r\n\r\n2\r\nab\r\n0\r\n\r\n", "200|OK|ab"},
      {"HTTP/1.1 200 OK\r\ncontent-length: 2, 2\r\ncontent-length: 2\r\n\r\nab", "200|OK|ab"},
      {"HTTP/1.1 204 No Content\r\ncontent-length: 100\r\n\r\n", "204|No Content|"},
      {"HTTP/1.1 200 OK\r\ncontent-encoding: identity\r\ncontent-length: 1\r\n\r\nx", "200|OK|x"},
      {"\r\nHTTP/1.1 200 OK\r\n\r\n", "the answer wasn't HTTP"},
      {"HTTP/2 200 OK\r\n\r\n", "the answer wasn't HTTP"},
      {"HTTP/1.1 20 OK\r\n\r\n", "the answer wasn't HTTP"},
      {"HTTP/1.1 101 Switching\r\n\r\n", "the server tried to switch protocols"},
      {"HTTP/1.1 200 OK\r\nContent-Type : x\r\n\r\n", "the answer has a malformed header"},
      {"HTTP/1.1 200 OK\r\nA: b\r\n\tfolded\r\n\r\n", "the answer has a malformed header"},
      {"HTTP/1.1 200 OK\r\nLocation: \xff\r\n\r\n", "the answer has a malformed header"},
      {"HTTP/1.1 200 OK\r\ncontent-encoding: gzip\r\n\r\n", "the answer is compressed (gzip), which Velto doesn't decode"},
      {"HTTP/1.1 200 OK\r\ncontent-length: 5, 6\r\n\r\n", "the answer has a bad content-length"},
      {"HTTP/1.1 200 OK\r\ncontent-length: -1\r\n\r\n", "the answer has a bad content-length"},
      {"HTTP/1.1 200 OK\r\ncontent-length: 716801\r\n\r\n", "the answer is over 700 KB"},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\nzz\r\n", "the answer has a bad chunk size"},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n123456789\r\n", "the answer has a bad chunk size"},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n1\r\naXY", "the answer has a malformed chunk"},
      {"HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhel", "the answer was cut short"},
      {"HTTP/1.1 200 OK\n\n", "the connection closed before the answer arrived"},
      {"", "the connection closed before the answer arrived"},
  };
  // Bare LF lines never form a CRLF, so that case reaches end of stream with no head, which is
  // refused as closed before the answer arrived.
  for (const Case& c : cases) EXPECT_EQ(parse(c.bytes), c.result) << c.bytes.substr(0, 60);
  // HEAD completes without end of stream and with an empty body despite Content-Length: 100.
  EXPECT_EQ(parse("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", false, "HEAD"), "200|OK|");
}

TEST(PluginHttpParser, LimitsOfLinesHeadsAndBodies) {
  // A head of exactly 65536 bytes through its empty line is read; one byte more is too long.
  std::string start = "HTTP/1.1 200 OK\r\nx: ";
  // Builds a head whose size through its final blank line is exactly `total`: the start, then 'a'
  // padding, then the 4 bytes "\r\n\r\n".
  auto head = [&](size_t total) {
    return start + std::string(total - start.size() - 4, 'a') + "\r\n\r\n";
  };
  // With no length header the body runs to the close, so end of stream gives an empty body.
  EXPECT_EQ(parse(head(65536) + "", true), "200|OK|");
  EXPECT_EQ(parse(head(65537), true), "the answer's headers are too long");
  // The status line reaches 65549 bytes with no CRLF and is refused before end of stream.
  EXPECT_EQ(parse("HTTP/1.1 200 " + std::string(65536, 'a'), false), "the answer has a line that's too long");
  std::string body(PluginHttpParser::kFetchBodyLimit, 'b');
  // A close-delimited body of exactly the limit is accepted, and one byte more is refused.
  EXPECT_EQ(parse("HTTP/1.1 200 OK\r\n\r\n" + body), "200|OK|" + body);
  EXPECT_EQ(parse("HTTP/1.1 200 OK\r\n\r\n" + body + "b"), "the answer is over 700 KB");

  PluginHttpParser p("GET", PluginHttpParser::kFetchBodyLimit);
  // Header names are lower-cased, so Set-Cookie and set-cookie merge. The lone 0xE9 byte becomes
  // its UTF-8 form.
  p.feed("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-Latin: caf\xe9\r\nset-cookie: b=2\r\ncontent-length: 0\r\n\r\n");
  EXPECT_EQ(p.response().joinedHeaders().at("set-cookie"), "a=1, b=2");
  EXPECT_EQ(p.response().joinedHeaders().at("x-latin"), "caf\xc3\xa9");
}

}  // namespace
}  // namespace plugins
