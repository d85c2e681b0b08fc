#include "plugins/fetch/plugin_host_fetch.h"

#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/json.h"
#include "platform/webkit/http_server_testing.h"
#include "plugins/store/plugins_host.h"

namespace plugins {
namespace {

using Object = velto::Value::Object;
using webkit::testing::LoopbackServer;

// Wraps DER bytes as a PEM certificate: base64 in lines of 64 characters between the BEGIN and END
// markers.
std::string pem(const std::string& der) {
  std::string b64 = velto::encoding::base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
  std::string out = "-----BEGIN CERTIFICATE-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END CERTIFICATE-----\n";
}

class PluginHostFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loopback server writes on after a refused answer was dropped.
    ::signal(SIGPIPE, SIG_IGN);
    // The process id keeps test processes running side by side from sharing one file.
    ca_ = std::filesystem::temp_directory_path() / ("velto-fetch-ca-" + std::to_string(::getpid()) + ".pem");
    std::ofstream(ca_) << pem(server.certificateDER());
    PluginsHost host;
    host.dataDirectory = [] { return std::optional<std::string>("/tmp/isolated"); };
    host.testInstance = [] { return true; };
    host.testValue = [this](const std::string& key) -> std::optional<std::string> {
      return key == "pluginFetchCA" ? std::optional<std::string>(ca_.string()) : std::nullopt;
    };
    PluginsHost::install(std::move(host));
  }
  void TearDown() override { std::filesystem::remove(ca_); }

  // Blocks until the reply arrives or 30 seconds pass; a missing reply comes back as ok false with
  // reason "no reply", so the assertion shows what happened.
  Object fetch(Object arguments) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Object> reply;
    PluginHostFetch::run(arguments, [&](Object r) {
      std::lock_guard<std::mutex> lock(m);
      reply = std::move(r);
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return reply.has_value(); });
    return reply.value_or(Object{{"ok", false}, {"reason", "no reply"}});
  }
  Object get(const std::string& path, Object extra = {}) {
    Object a{{"url", server.url(path)}, {"allowedHosts", velto::Value::Array{"127.0.0.1"}}};
    for (const auto& [k, v] : extra) a.set(k, v);
    return fetch(a);
  }

  LoopbackServer server{LoopbackServer::Transport::tls};
  std::filesystem::path ca_;
};

// The 302 is followed, so url reports /data. The two header spellings join into "1, 2", and the
// lone byte 0xE9 becomes U+FFFD. A 404 is still an ok reply carrying its status.
TEST_F(PluginHostFetchTest, FetchesOverTLSAndFollowsRedirects) {
  server.serve("/data", {200, {{"X-A", "1"}, {"x-a", "2"}}, "caf\xe9 body"});
  server.serve("/moved", {302, {{"Location", "/data"}}, ""});
  Object reply = get("/moved");
  velto::Value r(reply);
  ASSERT_TRUE(r["ok"].asBool()) << r["reason"].asString();
  EXPECT_EQ(r["status"], velto::Value(200));
  EXPECT_EQ(r["statusText"], velto::Value("no error"));
  EXPECT_EQ(r["url"], velto::Value(server.url("/data")));
  EXPECT_EQ(r["headers"]["x-a"], velto::Value("1, 2"));
  EXPECT_EQ(r["body"], velto::Value("caf\xef\xbf\xbd body"));
  server.serve("/missing", {404, {}, "nope"});
  EXPECT_EQ(velto::Value(get("/missing"))["status"], velto::Value(404));
}

// Every case must reply before run returns, which answered checks right after the call.
TEST_F(PluginHostFetchTest, RefusalsComeBackAtOnce) {
  struct Case {
    Object arguments;
    const char* reason;
  } cases[] = {
      {{{"url", 3}, {"allowedHosts", velto::Value::Array{}}}, "hostFetch needs a url and allowedHosts"},
      {{{"url", "https://x.org/"}}, "hostFetch needs a url and allowedHosts"},
      {{{"url", "https://x.org/"}, {"allowedHosts", velto::Value::Array{"x.org"}}, {"method", "TRACE"}},
       "TRACE isn't a method a plugin can use"},
      {{{"url", "https://x.org/"}, {"allowedHosts", velto::Value::Array{"x.org"}}, {"body", ""}},
       "a GET request can't have a body"},
      {{{"url", "https://x.org/"}, {"allowedHosts", velto::Value::Array{"x.org"}}, {"method", "get"},
        {"body", std::string(524289, 'a')}},
       "the request body is over 512 KB"},
      {{{"url", "https://y.org/"}, {"allowedHosts", velto::Value::Array{"x.org"}}}, "y.org isn't in this plugin's allowed hosts"},
      {{{"url", "not a url"}, {"allowedHosts", velto::Value::Array{"x.org"}}}, "the address isn't valid"},
  };
  for (const Case& c : cases) {
    bool answered = false;
    PluginHostFetch::run(c.arguments, [&](Object r) {
      answered = true;
      EXPECT_EQ(velto::Value(r)["reason"], velto::Value(c.reason));
    });
    EXPECT_TRUE(answered) << c.reason;
  }
}

// A body one byte over kBodyLimit (716800, shown as 700 KB) is refused. Seven chained 301s from
// /loop0 go past five redirects. /away leaves the allowed hosts. A 1500 ms timeout against a held
// answer reads as 1 s.
TEST_F(PluginHostFetchTest, LimitsAndDeadlines) {
  server.serve("/big", {200, {}, std::string(PluginHostFetch::kBodyLimit + 1, 'x')});
  EXPECT_EQ(velto::Value(get("/big"))["reason"], velto::Value("the answer is over 700 KB"));
  for (int i = 0; i < 7; i++) server.serve("/loop" + std::to_string(i), {301, {{"Location", "/loop" + std::to_string(i + 1)}}, ""});
  EXPECT_EQ(velto::Value(get("/loop0"))["reason"], velto::Value("it redirected more than 5 times"));
  server.serve("/away", {302, {{"Location", "https://example.com/"}}, ""});
  EXPECT_EQ(velto::Value(get("/away"))["reason"],
            velto::Value("it redirected to an address it may not reach: example.com isn't in this plugin's allowed hosts"));
  server.serveHeld("/stall", {200, {}, std::string(1000, 'x')}, 10);
  EXPECT_EQ(velto::Value(get("/stall", {{"timeoutMs", 1500}}))["reason"], velto::Value("it timed out after 1 s"));
}

// The reinstalled host isn't a test instance, so no CA file is given and the server's certificate
// isn't trusted; the reason then starts with the TLS failure wording.
TEST_F(PluginHostFetchTest, AnUntrustedCertificateFailsTheSecureConnection) {
  PluginsHost host;
  host.testInstance = [] { return false; };
  PluginsHost::install(std::move(host));
  velto::Value reply(get("/data"));
  ASSERT_TRUE(reply["reason"].isString()) << velto::JSONText(reply);
  std::string reason = reply["reason"].asString();
  EXPECT_EQ(reason.rfind("the secure connection failed (", 0), 0u) << reason;
}

}  // namespace
}  // namespace plugins
