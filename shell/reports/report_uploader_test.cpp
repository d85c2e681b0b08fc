/*
 * Tests the uploader against a TLS loopback server. The fixture installs a services host that
 * marks this as a test instance and returns the server's certificate file for "reportUploadCA", so
 * uploads trust that server. `send` then runs the main loop until the upload's callback, which
 * fires on a worker thread, has set its flag.
 */
#include "shell/reports/report_uploader.h"

#include <gmock/gmock.h>

#include <atomic>
#include <fstream>

#include "platform/foundation/dispatch.h"
#include "platform/webkit/http_server_testing.h"
#include "shell/reports/report_files.h"
#include "shell/services/services_test_support.h"

namespace {

using velto::Value;
using webkit::testing::LoopbackServer;

class UploaderTest : public services::testing::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    draft = ReportFiles::draftDirectory();
    // Writes the server's certificate where the testValue hook below points.
    std::ofstream(root + "/ca.pem") << server.certificatePEM();
    services::ServicesHost host = services::ServicesHost::current();
    host.testInstance = [] { return true; };
    std::string ca = root + "/ca.pem";
    host.testValue = [ca](const std::string& key) {
      return key == "reportUploadCA" ? std::optional<std::string>(ca) : std::nullopt;
    };
    services::ServicesHost::install(host);
  }
  Value::Object send(ReportUploader& uploader, const std::string& url, const std::string& path,
                     std::map<std::string, std::string> headers = {}) {
    // Atomic because the callback runs on the uploader's worker thread.
    std::atomic<bool> done = false;
    Value::Object answer;
    uploader.upload("u", url, "POST", headers, path, [&](Value::Object r) {
      answer = std::move(r);
      done = true;
      dispatch::Queue::main().async([] {});  // wakes the main loop's wait
    });
    // Fails the test after 20 seconds instead of hanging if the upload never settles.
    EXPECT_TRUE(loop().runUntil([&] { return done.load(); }, std::chrono::seconds(20)));
    return answer;
  }
  LoopbackServer server{LoopbackServer::Transport::tls};
  std::string draft;
};

TEST_F(UploaderTest, SendsTheFileWholeAndAnswersStatusAndTheStartOfTheBody) {
  // A little over 3 MiB, so the body goes out over many reads and the progress callback fires many
  // times.
  std::string body(3 * 1024 * 1024 + 17, 'x');
  // Letters every 4093 bytes make the body non-uniform, so a dropped or reordered chunk changes
  // the received body.
  for (size_t i = 0; i < body.size(); i += 4093) body[i] = static_cast<char>('a' + i % 26);
  put(draft + "/body.bin", body);
  // 4094 ASCII bytes then a three-byte character cut after its second byte by the 4096 limit.
  std::string answer = std::string(4094, 'k') + "\xE2\x82\xAC" + "tail";
  // A 500 answer must still count as a response: status 500 and a null error.
  server.serve("/up", {500, {{"Content-Type", "text/plain"}}, answer});
  std::vector<std::pair<int64_t, int64_t>> progress;
  std::mutex lock;
  ReportUploader uploader([&](const std::string&, int64_t sent, int64_t total) {
    std::lock_guard guard(lock);
    progress.emplace_back(sent, total);
  });
  // "X-Bad" carries a newline and must be left out entirely, so no "B: c" line reaches the server.
  Value::Object r = send(uploader, server.url("/up"), draft + "/body.bin", {{"X-Report", "1"}, {"X-Bad", "a\nB: c"}});
  EXPECT_EQ(*r.find("status"), Value(500));
  EXPECT_EQ(*r.find("error"), Value(nullptr));
  // The euro sign starts at offset 4094, so only its first two bytes fall within the 4096-byte
  // limit. Those two bytes become one U+FFFD, and "tail" is never kept.
  EXPECT_EQ(r.find("body")->asString(), std::string(4094, 'k') + "\xEF\xBF\xBD");
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, body);
  EXPECT_THAT(received[0].headers, ::testing::HasSubstr("X-Report: 1\r\n"));
  EXPECT_THAT(received[0].headers, ::testing::Not(::testing::HasSubstr("B: c")));
  std::lock_guard guard(lock);
  ASSERT_FALSE(progress.empty());
  // Byte counts must never decrease, and the last report must equal the file size for both sent
  // and total.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].first, progress[i - 1].first);
  EXPECT_EQ(progress.back(), std::make_pair(int64_t(body.size()), int64_t(body.size())));
}

TEST_F(UploaderTest, RefusesWhatItMustNotSend) {
  put(draft + "/body.bin", "b");
  put(root + "/secret.txt", "s");
  ReportUploader uploader({});
  struct Case {
    std::string url, path, error;
  };
  // Each case is refused before any request goes out: an unsupported scheme, unparsable text,
  // plain http off this machine, a file outside the draft folder, and a missing file.
  const Case cases[] = {
      {"ftp://127.0.0.1/x", draft + "/body.bin", "bad url"},
      {"not a url", draft + "/body.bin", "bad url"},
      {"http://example.com/x", draft + "/body.bin", "bad url"},  // plain http off this machine
      {server.url("/x"), root + "/secret.txt", "The file could not be read."},
      {server.url("/x"), draft + "/missing.bin", "The file could not be read."},
  };
  for (const Case& c : cases) {
    Value::Object r = send(uploader, c.url, c.path);
    EXPECT_EQ(*r.find("status"), Value(0)) << c.url;
    EXPECT_EQ(*r.find("error"), Value(c.error)) << c.url << " " << c.path;
  }
  // None of the refused cases reached the server.
  EXPECT_TRUE(server.received().empty());
  // A server whose certificate nobody trusts is an error, not an answer.
  services::ServicesHost host = services::ServicesHost::current();
  // With no CA returned, no CAINFO is set, so the default trust store rejects the test server's
  // certificate.
  host.testValue = [](const std::string&) { return std::optional<std::string>(); };
  services::ServicesHost::install(host);
  Value::Object untrusted = send(uploader, server.url("/x"), draft + "/body.bin");
  EXPECT_EQ(*untrusted.find("status"), Value(0));
  EXPECT_TRUE(untrusted.find("error")->isString());
}

TEST_F(UploaderTest, CancellingSettlesEveryRunningUploadAsCancelled) {
  put(draft + "/body.bin", std::string(1 << 20, 'z'));
  // The server takes the request but never answers before the test cancels.
  server.serveHeld("/slow", {200, {}, "later"}, 0);
  std::atomic<bool> sent = false;
  // The first progress report shows the body is being sent, which is the point at which the test
  // cancels.
  ReportUploader uploader([&](const std::string&, int64_t, int64_t) {
    sent = true;
    dispatch::Queue::main().async([] {});
  });
  std::atomic<bool> done = false;
  Value::Object answer;
  uploader.upload("c", server.url("/slow"), "PUT", {}, draft + "/body.bin", [&](Value::Object r) {
    answer = std::move(r);
    done = true;
    dispatch::Queue::main().async([] {});
  });
  ASSERT_TRUE(loop().runUntil([&] { return sent.load(); }, std::chrono::seconds(10)));
  // Cancelling while the server holds the request makes the next read or progress callback abort
  // the transfer.
  uploader.cancelAll();
  ASSERT_TRUE(loop().runUntil([&] { return done.load(); }, std::chrono::seconds(10)));
  EXPECT_EQ(*answer.find("status"), Value(0));
  EXPECT_EQ(*answer.find("error"), Value("cancelled"));
}

}  // namespace
