/*
 * Drives PluginFetchPolicy through URL checks, header filtering, redirect trimming, address
 * vetting and the connect-attempt walk, comparing refusal sentences word for word. URLs come from
 * velto::url::parse, so each case also rests on how that parser reads hosts and ports.
 */
#include "plugins/fetch/plugin_fetch_policy.h"

#include <gtest/gtest.h>

namespace plugins {
namespace {

// Folds the outcome into one string: "unparsed" when the URL doesn't parse, "" when check allows
// it, and otherwise the refusal sentence.
std::string checked(const std::string& text, std::vector<std::string> allowed, bool loopback = false) {
  auto url = velto::url::parse(text);
  if (!url) return "unparsed";
  return PluginFetchPolicy::check(*url, allowed, loopback).value_or("");
}

TEST(PluginFetchPolicy, UrlChecks) {
  struct Case {
    const char* url;
    std::vector<std::string> allowed;
    bool loopback;
    const char* sentence;
  } cases[] = {
      {"https://API.Example.com./x", {"api.example.com"}, false, ""},
      {"https://example.com/", {"*.example.com"}, false, "example.com isn't in this plugin's allowed hosts"},
      {"https://a.b.example.com/", {"*.example.com"}, false, ""},
      {"https://x.org/", {"  *\t"}, false, ""},
      {"https://x.org/", {"x*.org", "*.*.org"}, false, "x.org isn't in this plugin's allowed hosts"},
      {"ftp://x.org/", {"*"}, false, "only https addresses can be fetched"},
      {"https://u:p@x.org/", {"*"}, false, "the address carries a user name or password"},
      {"http://x.org/", {"*"}, false, "only https addresses can be fetched; plain http would send the request unencrypted"},
      {"http://127.0.0.1:8080/", {"127.0.0.1"}, true, ""},
      {"http://127.0.0.1:8080/", {"127.0.0.1"}, false,
       "only https addresses can be fetched; plain http would send the request unencrypted"},
      {"http://localhost/", {"*"}, true, "only https addresses can be fetched; plain http would send the request unencrypted"},
      {"https://localhost/", {"*"}, false, "localhost is a local or internal name"},
      {"https://printer.local/", {"*"}, false, "printer.local is a local or internal name"},
      {"https://router.home.arpa/", {"*"}, false, "router.home.arpa is a local or internal name"},
      {"https://metadata.google.internal/", {"*"}, false, "metadata.google.internal is a local or internal name"},
      {"https://x.org:0/", {"*"}, false, "the port is out of range"},
      {"https://127.1/", {"*"}, false, "127.1 is a private, loopback or link-local address"},
      {"https://0x7f.0.0.1/", {"*"}, false, "0x7f.0.0.1 is a private, loopback or link-local address"},
      {"https://2130706433/", {"*"}, false, "2130706433 is a private, loopback or link-local address"},
      {"https://169.254.169.254/", {"*"}, false, "169.254.169.254 is a private, loopback or link-local address"},
      {"https://[::ffff:10.0.0.1]/", {"*"}, false, "::ffff:10.0.0.1 is a private, loopback or link-local address"},
      {"https://[64:ff9b:1::1]/", {"*"}, false, "64:ff9b:1::1 is a private, loopback or link-local address"},
      {"https://[::ffff:1.2.3.4]/", {"*"}, false, ""},
      {"https://[fe80::1]/", {"*"}, false, "fe80::1 is a private, loopback or link-local address"},
      {"https://8.8.8.8/", {"8.8.8.8"}, false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(checked(c.url, c.allowed, c.loopback), c.sentence) << c.url;
  // 256 non-matching entries push x.org to 257th place, past what hostAllowed reads, so it is
  // refused.
  std::vector<std::string> many(256, "nothing.example");
  many.push_back("x.org");
  EXPECT_EQ(checked("https://x.org/", many), "x.org isn't in this plugin's allowed hosts");
}

// "SEC-Fetch", "Proxy-Thing", "Host" and "Content-Length" vanish without a refusal. "X-A" and
// "x-a" collide after lower-casing, and the later value wins.
TEST(PluginFetchPolicy, HeadersAreFilteredOrRefused) {
  auto kept = PluginFetchPolicy::checkedHeaders(
      {{"Accept", "a"}, {"Host", "h"}, {"Content-Length", "1"}, {"SEC-Fetch", "x"}, {"Proxy-Thing", "y"}, {"X-A", "1"}, {"x-a", "2"}});
  ASSERT_TRUE(std::holds_alternative<PluginHeaders>(kept));
  EXPECT_EQ(std::get<PluginHeaders>(kept), (PluginHeaders{{"accept", "a"}, {"x-a", "2"}}));
  EXPECT_EQ(std::get<FolderRefusal>(PluginFetchPolicy::checkedHeaders({{"Bad Name", "v"}})).reason,
            "the header name Bad Name isn't valid");
  EXPECT_EQ(std::get<FolderRefusal>(PluginFetchPolicy::checkedHeaders({{"x", "a\nb"}})).reason, "the header x has a line break");
  auto from = *velto::url::parse("https://a.example/");
  auto other = *velto::url::parse("https://b.example/");
  PluginHeaders h{{"authorization", "secret"}, {"accept", "x"}, {"cookie", "c"}};
  EXPECT_EQ(PluginFetchPolicy::redirectHeaders(h, from, other), (PluginHeaders{{"accept", "x"}}));
  // An explicit :443 on https equals the default port, so the hop stays same-origin and every
  // header is kept.
  EXPECT_EQ(PluginFetchPolicy::redirectHeaders(h, from, *velto::url::parse("https://a.example:443/z")), h);
}

TEST(PluginFetchPolicy, ResolvedAddressesAreVettedAndInterleaved) {
  auto url = *velto::url::parse("https://svc.example/");
  // Turns a refusal into a one-element vector holding its reason, so success and refusal compare
  // through the same EXPECT_EQ.
  auto vetted = [&](std::optional<std::vector<std::string>> resolved) {
    auto r = PluginFetchPolicy::vettedAddresses(url, resolved, false);
    if (auto* f = std::get_if<FolderRefusal>(&r)) return std::vector<std::string>{f->reason};
    return std::get<std::vector<std::string>>(r);
  };
  // Duplicates collapse, and families alternate starting with IPv6, the family of the first entry.
  EXPECT_EQ(vetted(std::vector<std::string>{"2001:4860::1", "2606:4700::1", "8.8.8.8", "8.8.8.8"}),
            (std::vector<std::string>{"2001:4860::1", "8.8.8.8", "2606:4700::1"}));
  // One private address among public ones refuses the host outright.
  EXPECT_EQ(vetted(std::vector<std::string>{"8.8.8.8", "10.0.0.5"}),
            std::vector<std::string>{"svc.example points at a private, loopback or link-local address"});
  EXPECT_EQ(vetted(std::vector<std::string>{"not-an-address"}), std::vector<std::string>{"svc.example couldn't be found"});
  EXPECT_EQ(vetted(std::nullopt), std::vector<std::string>{"svc.example couldn't be found"});
}

// With deadline 10 and three addresses, the first two get the 3-second cap and the last gets the
// remaining 4. A fourth call finds nothing left. A single address gets the whole 10 seconds, and
// past the deadline nothing is handed out.
TEST(PluginFetchPolicy, AttemptsShareTheDeadline) {
  PluginConnectAttempts a{{"a", "b", "c"}, 10, 0, std::nullopt};
  EXPECT_EQ(a.next(0), std::make_pair(std::string("a"), 3.0));
  EXPECT_EQ(a.next(3), std::make_pair(std::string("b"), 3.0));
  EXPECT_EQ(a.next(6), std::make_pair(std::string("c"), 4.0));
  EXPECT_FALSE(a.next(7));
  a.lastFailure = "the server refused the connection";
  EXPECT_EQ(a.failureReason(), "none of its 3 addresses answered (the server refused the connection)");
  PluginConnectAttempts one{{"a"}, 10, 0, std::nullopt};
  EXPECT_EQ(one.next(0)->second, 10.0);
  // With no lastFailure and one address tried, the plain default comes back unwrapped.
  EXPECT_EQ(one.failureReason(), "it timed out");
  PluginConnectAttempts late{{"a"}, 10, 0, std::nullopt};
  EXPECT_FALSE(late.next(11));
}

}  // namespace
}  // namespace plugins
