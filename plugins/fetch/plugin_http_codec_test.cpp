/*
 * Checks the request encoder and the redirect rules against exact expected text. requestBytes must
 * lower-case the host, drop the fragment, place fixed headers after the caller's, force identity
 * encoding and close the connection. hostHeader and port must apply scheme defaults. redirect must
 * either give the next hop or a refusal sentence.
 */
#include "plugins/fetch/plugin_http_codec.h"

#include <gtest/gtest.h>

namespace plugins {
namespace {

TEST(PluginHttpCodec, RequestBytesInTheirOrder) {
  // The host "H." is expected as plain "h" and "#top" is dropped. The caller's accept comes ahead
  // of x-b. The caller's gzip accept-encoding is replaced by identity.
  PluginHttpHop get{"https://H./a?b=1#top", "GET", {{"x-b", "2"}, {"accept", "text/plain"}, {"accept-encoding", "gzip"}}, std::nullopt};
  EXPECT_EQ(PluginHttpCodec::requestBytes(get),
            "GET /a?b=1 HTTP/1.1\r\nHost: h\r\naccept: text/plain\r\nx-b: 2\r\nuser-agent: Velto\r\n"
            "accept-encoding: identity\r\nconnection: close\r\n\r\n");
  EXPECT_EQ(PluginHttpCodec::requestBytes({"https://h", "POST", {}, std::nullopt}),
            "POST / HTTP/1.1\r\nHost: h\r\nuser-agent: Velto\r\naccept: */*\r\naccept-encoding: identity\r\n"
            "content-length: 0\r\nconnection: close\r\n\r\n");
  // A non-default port stays in Host. An empty query "?" is kept in the target. The body follows
  // the blank line byte for byte.
  EXPECT_EQ(PluginHttpCodec::requestBytes({"https://h:8443/p?", "PUT", {}, "12345"}),
            "PUT /p? HTTP/1.1\r\nHost: h:8443\r\nuser-agent: Velto\r\naccept: */*\r\naccept-encoding: identity\r\n"
            "content-length: 5\r\nconnection: close\r\n\r\n12345");
  // DELETE without a body must carry no content-length at all, unlike POST above.
  auto del = PluginHttpCodec::requestBytes({"https://h/", "DELETE", {}, std::nullopt});
  EXPECT_EQ(del->find("content-length"), std::string::npos);
  // A CR inside a header value gives no request (an empty optional) rather than a request with an
  // injected line.
  EXPECT_FALSE(PluginHttpCodec::requestBytes({"https://h/", "GET", {{"x", "a\rb"}}, std::nullopt}));
  EXPECT_FALSE(PluginHttpCodec::requestBytes({"https://h/a b", "GET", {}, std::nullopt}));
}

// Default ports (443 for https, 80 for http) are left out of Host, other ports are kept, and IPv6
// literals keep their brackets. A URL with no port reports 443 for https.
TEST(PluginHttpCodec, HostHeadersAndPorts) {
  struct Case {
    const char* url;
    const char* host;
    int port;
  } cases[] = {{"https://h:443/", "h", 443},
               {"https://h:8443/", "h:8443", 8443},
               {"http://127.0.0.1:80/", "127.0.0.1", 80},
               {"http://127.0.0.1:8080/", "127.0.0.1:8080", 8080},
               {"https://[::1]:8443/", "[::1]:8443", 8443},
               {"https://h/", "h", 443}};
  for (const Case& c : cases) {
    auto url = *velto::url::parse(c.url);
    EXPECT_EQ(PluginHttpCodec::hostHeader(url), c.host) << c.url;
    EXPECT_EQ(PluginHttpCodec::port(url), c.port) << c.url;
  }
}

TEST(PluginHttpCodec, Redirects) {
  PluginHttpHop post{"https://h/a/b", "POST", {{"content-type", "t"}, {"authorization", "s"}, {"accept", "x"}}, "body"};
  // Turns a FolderRefusal into its reason text so each case can compare either a hop or a
  // sentence.
  auto next = [](const PluginHttpHop& hop, int status, const char* location) -> std::variant<PluginHttpHop, std::string> {
    auto r = PluginHttpCodec::redirect(hop, status, location ? std::optional<std::string>(location) : std::nullopt);
    if (auto* f = std::get_if<FolderRefusal>(&r)) return f->reason;
    return std::get<PluginHttpHop>(r);
  };
  // 302 after POST becomes a GET without body or content-type. Authorization and accept are kept
  // on the same origin, and the fragment is dropped.
  auto toGet = std::get<PluginHttpHop>(next(post, 302, "/next#frag"));
  EXPECT_EQ(toGet, (PluginHttpHop{"https://h/next", "GET", {{"authorization", "s"}, {"accept", "x"}}, std::nullopt}));
  // Relative references resolve against the current path: "c" from /a/b gives /a/c, and "?q" keeps
  // /a/b.
  EXPECT_EQ(std::get<PluginHttpHop>(next(post, 307, "c")).url, "https://h/a/c");
  EXPECT_EQ(std::get<PluginHttpHop>(next(post, 308, "?q")).url, "https://h/a/b?q");
  // Dot segments that climb past the root stop at the root.
  EXPECT_EQ(std::get<PluginHttpHop>(next(post, 307, "../../../x/./y")).url, "https://h/x/y");
  EXPECT_EQ(std::get<std::string>(next(post, 307, "https://other/")),
            "it redirected to another origin and would have sent the request body there");
  EXPECT_EQ(std::get<std::string>(next(post, 301, "http://h/")), "it redirected from https to an address that isn't secure");
  EXPECT_EQ(std::get<std::string>(next(post, 301, "")), "it redirected without an address");
  // A location of 8193 characters is refused as invalid.
  EXPECT_EQ(std::get<std::string>(next(post, 301, std::string(8193, 'a').c_str())),
            "it redirected to an address that isn't valid");
  PluginHttpHop head{"https://h/", "HEAD", {}, std::nullopt};
  // HEAD stays HEAD across a 303.
  EXPECT_EQ(std::get<PluginHttpHop>(next(head, 303, "/x")).method, "HEAD");
  PluginHttpHop get{"https://h/", "GET", {{"authorization", "s"}, {"accept", "x"}, {"x-custom", "1"}}, std::nullopt};
  // Crossing to another origin drops authorization and the custom header, keeping only accept.
  EXPECT_EQ(std::get<PluginHttpHop>(next(get, 301, "https://other.example/")).headers, (PluginHeaders{{"accept", "x"}}));
}

}  // namespace
}  // namespace plugins
