// The official download against a loopback HTTPS server: one download for joined requests,
// server answers and https-only redirects, and no ".fetch-" folder left behind.
#include "plugins/official/official_fetch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/crypto.h"
#include "base/encoding.h"
#include "platform/webkit/http_server_testing.h"
#include "plugins/official/archive_testing.h"
#include "plugins/official/official_pin.h"
#include "plugins/store/plugins_host.h"

namespace fs = std::filesystem;
using webkit::testing::LoopbackServer;

namespace {

// Returns the hex SHA-256 of the data, the form both the pin file and the "official-" folder id
// use.
std::string hex(std::string_view data) {
  return velto::encoding::hexEncode(velto::crypto::sha256(velto::crypto::view(data)));
}

// Each test gets its own temporary root holding a data folder, a PEM copy of the loopback server's
// certificate, and a pin file that names one plug-in, "tool", served under /r.
class OfficialFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velto-fetch-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root + "/data/config");
    // The server's DER certificate is written as PEM, base64 in 64-character lines between the
    // markers. download hands that file to curl as its CA.
    std::string der = server.certificateDER();
    std::string b64 = velto::encoding::base64Encode(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
    std::ofstream ca(root + "/ca.pem");
    ca << "-----BEGIN CERTIFICATE-----\n";
    for (size_t i = 0; i < b64.size(); i += 64) ca << b64.substr(i, 64) << "\n";
    ca << "-----END CERTIFICATE-----\n";
    // The host is marked a test instance so download reads officialPluginsCA. instance returns
    // nothing, so run downloads rather than copying from a local folder.
    plugins::PluginsHost host;
    host.configDirectory = [this] { return root + "/data/config"; };
    host.dataDirectory = [this] { return std::optional<std::string>(root + "/data"); };
    host.appDataFolder = [this] { return std::optional<std::string>(root + "/data"); };
    host.testInstance = [] { return true; };
    host.instance = [](const std::string&) { return std::optional<std::string>(); };
    host.testValue = [this](const std::string& key) -> std::optional<std::string> {
      if (key == "officialPin") return root + "/pin.json";
      if (key == "officialPluginsCA") return root + "/ca.pem";
      return std::nullopt;
    };
    plugins::PluginsHost::install(std::move(host));
    // This minimal archive holds only plugin.json, and its hash is pinned so verification accepts
    // the served bytes.
    good = plugins::testing::gzip(plugins::testing::tarEntry("tool/plugin.json", R"({"name":"tool","version":"1.0.0"})") +
                                  plugins::testing::tarEnd());
    std::ofstream(root + "/pin.json") << R"({"version":1,"plugins":[{"name":"tool","version":"1.0.0","release":")"
                                      << server.url("/r") << R"(","artifacts":{")"
                                      << plugins::OfficialPin::platformKey() << R"(":{"file":"tool.tar.gz","sha256":")"
                                      << hex(good) << R"("}}}]})";
  }
  // Every entry is made owner-accessible first so remove_all can delete it whatever mode it was
  // left with.
  void TearDown() override {
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(root, ec)) ::chmod(e.path().c_str(), 0700);
    fs::remove_all(root, ec);
  }
  // The reply callback runs on the work queue, so the promise carries the single reply back to the
  // blocked test thread.
  velto::Value::Object fetch(const std::string& name) {
    std::promise<velto::Value::Object> reply;
    plugins::OfficialPluginFetch::shared().fetch(name, [&reply](velto::Value::Object r) { reply.set_value(std::move(r)); });
    return reply.get_future().get();
  }
  // Fails if any entry in the plug-in's store folder still starts with ".fetch-". A missing folder
  // just yields no entries, because ec keeps the iterator from throwing.
  void expectNoScratch() {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(root + "/data/OfficialPlugins/tool", ec))
      EXPECT_NE(e.path().filename().string().rfind(".fetch-", 0), 0u) << e.path();
  }
  LoopbackServer server{LoopbackServer::Transport::tls};
  std::string root, good;
};

// Covers a plain 404, a redirect to http that isn't followed, a redirect to https that is, and a
// name the pin list doesn't have.
TEST_F(OfficialFetchTest, ServerAnswersAndRedirects) {
  server.serve("/r/tool.tar.gz", {404, {}, "no"});
  auto r = fetch("tool");
  EXPECT_FALSE(r.find("ok")->asBool());
  EXPECT_EQ(r.find("reason")->asString(), "the server answered 404");
  EXPECT_EQ(r.find("cause")->asString(), "server");
  // The Location is http, so download stops there and the 302 itself becomes the failure reason.
  server.serve("/r/tool.tar.gz", {302, {{"Location", "http://127.0.0.1:1/plain.tar.gz"}}, ""});
  r = fetch("tool");
  EXPECT_EQ(r.find("reason")->asString(), "the server answered 302");
  server.serve("/r/tool.tar.gz", {302, {{"Location", server.url("/moved.tar.gz")}}, ""});
  server.serve("/moved.tar.gz", {200, {}, good});
  r = fetch("tool");
  ASSERT_TRUE(r.find("ok")->asBool()) << r.find("reason")->asString();
  EXPECT_EQ(r.find("candidate")->asObject().find("folderId")->asString(), "official-" + hex(good));
  expectNoScratch();
  EXPECT_EQ(fetch("nope").find("reason")->asString(), "this Velto doesn't pin an official nope plugin");
}

// The second fetch is made right after the first, so it either joins the running fetch's waiters
// or finds the published copy. Either way, the archive is requested from the server only once.
TEST_F(OfficialFetchTest, JoinedRequestsShareOneDownloadAndReply) {
  server.serve("/r/tool.tar.gz", {200, {}, good});
  std::promise<void> both;
  std::vector<std::string> order;
  std::mutex lock;
  auto add = [&](const std::string& who) {
    return [&, who](velto::Value::Object r) {
      std::lock_guard<std::mutex> hold(lock);
      order.push_back(who + (r.find("ok")->asBool() ? " ok" : " failed"));
      // The promise is fulfilled only when both replies have been recorded, so the test waits for
      // both callbacks.
      if (order.size() == 2) both.set_value();
    };
  };
  plugins::OfficialPluginFetch::shared().fetch("tool", add("first"));
  plugins::OfficialPluginFetch::shared().fetch("tool", add("second"));
  both.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::string>{"first ok", "second ok"}));
  size_t downloads = 0;
  // Counts how many times the archive path was actually requested, across all hops the server saw.
  for (const auto& p : server.requested()) downloads += p == "/r/tool.tar.gz";
  EXPECT_EQ(downloads, 1u);
  // A verified copy is reused without the network.
  auto again = fetch("tool");
  EXPECT_TRUE(again.find("reused")->asBool());
  downloads = 0;
  for (const auto& p : server.requested()) downloads += p == "/r/tool.tar.gz";
  EXPECT_EQ(downloads, 1u);
}

TEST_F(OfficialFetchTest, CancellingAStalledDownloadAnswersCancelledAndLeavesNoScratch) {
  // The loopback server's TLS writes raise SIGPIPE once the cancelled client has gone; that is the
  // test server's signal, not the download's.
  ::signal(SIGPIPE, SIG_IGN);
  // The server sends part of the archive and then holds the connection open.
  server.serveHeld("/r/tool.tar.gz", {200, {}, good}, good.size() / 2);
  std::promise<velto::Value::Object> reply;
  plugins::OfficialPluginFetch::shared().fetch("tool", [&reply](velto::Value::Object r) { reply.set_value(std::move(r)); });
  auto future = reply.get_future();
  // Waits up to about five seconds for the server to see the request, so the cancel arrives while
  // the transfer is stalled.
  for (int i = 0; i < 500 && !server.wasRequested("/r/tool.tar.gz"); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  plugins::OfficialPluginFetch::shared().cancel("tool");
  // The held connection sends nothing more, so only the progress callback, which curl keeps
  // calling while idle, can notice the cancel. Twenty seconds bounds the wait.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto r = future.get();
  EXPECT_EQ(r.find("code")->asString(), "cancelled");
  EXPECT_EQ(r.find("reason")->asString(), "Cancelled.");
  expectNoScratch();
  // Cancelling a name that isn't being fetched does nothing, and the next fetch isn't cancelled.
  plugins::OfficialPluginFetch::shared().cancel("tool");
  EXPECT_TRUE(fetch("tool").find("ok")->asBool());
}

TEST_F(OfficialFetchTest, ProgressComesPerMebibyteAndNotForAReusedCopy) {
  std::string noise(3 * 1048576, '\0');
  uint32_t x = 12345;
  // Varying bytes keep the 3 MiB payload from compressing away, so the download spans several
  // progress steps.
  for (auto& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  std::string big = plugins::testing::gzip(plugins::testing::tarEntry("tool/plugin.json", R"({"name":"tool","version":"1.0.0"})") +
                                           plugins::testing::tarEntry("tool/noise.bin", noise) + plugins::testing::tarEnd());
  // The pin is rewritten to the larger archive's hash, so the served bytes still verify.
  std::ofstream(root + "/pin.json") << R"({"version":1,"plugins":[{"name":"tool","version":"1.0.0","release":")"
                                    << server.url("/r") << R"(","artifacts":{")" << plugins::OfficialPin::platformKey()
                                    << R"(":{"file":"tool.tar.gz","sha256":")" << hex(big) << R"("}}}]})";
  server.serve("/r/tool.tar.gz", {200, {}, big});
  std::mutex lock;
  std::vector<int64_t> received;
  auto& fetcher = plugins::OfficialPluginFetch::shared();
  // A throwaway emitter is registered, then replaced, then cleared with the older token. The
  // events received afterwards prove the newer emitter stayed in place.
  uint64_t older = fetcher.setEmitter([](const std::string&, velto::Value::Object) {});
  fetcher.setEmitter([&](const std::string& event, velto::Value::Object payload) {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(event, "onOfficialFetch");
    EXPECT_EQ(payload.find("name")->asString(), "tool");
    received.push_back(payload.find("received")->asInt());
  });
  fetcher.clearEmitter(older);  // a module destroyed after its successor was made
  ASSERT_TRUE(fetch("tool").find("ok")->asBool());
  {
    std::lock_guard<std::mutex> hold(lock);
    // At least one event must arrive and no more than three, and consecutive events must be at
    // least 1 MiB apart, matching the minimum step progress uses.
    ASSERT_GE(received.size(), 1u);
    EXPECT_LE(received.size(), 3u);
    for (size_t i = 1; i < received.size(); i++) EXPECT_GE(received[i] - received[i - 1], 1048576);
  }
  size_t before = received.size();
  // A reused copy answers without a transfer, so no further event can fire.
  EXPECT_TRUE(fetch("tool").find("reused")->asBool());
  EXPECT_EQ(received.size(), before);
  // The singleton keeps its emitter across tests, and this one captures locals by reference, so it
  // is removed before they go out of scope.
  fetcher.setEmitter(nullptr);
}

}  // namespace
