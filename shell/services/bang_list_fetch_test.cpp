// Against a small HTTP server of the test's own on 127.0.0.1, one canned answer per connection.
#include "shell/services/bang_list_fetch.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/services/services_test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velto::Value;

// Serves exactly one connection on a loopback port that the kernel picks. It records the request
// head and replies with the canned bytes. A second connection is never accepted.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string response) : response_(std::move(response)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // addr still carries port zero from its value-initialisation, so bind took any free port;
    // getsockname reads back the one chosen.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 4);
    thread_ = std::thread([this] {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string got;
      char buffer[4096];
      // Reading stops at the blank line that ends the headers, so a request body is never waited
      // for; it also stops at end of stream or on an error.
      while (got.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
      }
      {
        // request_ is shared with the test thread through request(), hence the lock on both sides.
        std::lock_guard guard(lock_);
        request_ = got;
      }
      for (size_t sent = 0; sent < response_.size();) {
        // MSG_NOSIGNAL keeps a client that has already hung up from raising SIGPIPE, and the loop
        // resends the remainder after short writes.
        ssize_t n = ::send(client, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::close(client);
    });
  }
  // Shutting the listening socket down makes an accept still waiting return an error, so the
  // thread exits and join does not hang when no client ever came.
  ~LoopbackServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/bangs.json"; }
  std::string request() {
    std::lock_guard guard(lock_);
    return request_;
  }

 private:
  std::string response_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::string request_;
};

// Each header passed in must end in "\r\n". The length is taken from the body, so answer("200 OK",
// "", "[]") announces Content-Length: 2, and "Connection: close" matches the one-connection
// server.
std::string answer(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

class BangListFetchTest : public services::testing::ServicesTest {
 protected:
  void pointAt(const std::string& url) {
    auto host = services::ServicesHost::current();
    // Only "bangsUrl" is answered; every other test value stays empty.
    host.testValue = [url](const std::string& key) { return key == "bangsUrl" ? std::optional<std::string>(url) : std::nullopt; };
    services::ServicesHost::install(host);
  }
  BangListFetch::Result fetch(const std::optional<std::string>& etag) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<BangListFetch::Result> result;
    BangListFetch::start(etag, [&](BangListFetch::Result r) {
      std::lock_guard guard(m);
      result = std::move(r);
      cv.notify_all();
    });
    std::unique_lock guard(m);
    // A wait that runs out yields the Failure "no answer in time", which the no-server test tells
    // apart from a real transfer failure.
    cv.wait_for(guard, std::chrono::seconds(30), [&] { return result.has_value(); });
    return result.value_or(BangListFetch::Failure{"no answer in time"});
  }
  // Gives "" for a record, just as record() gives an empty object for a failure, so an expectation
  // on the wrong alternative fails instead of throwing.
  static std::string failure(const BangListFetch::Result& r) {
    return std::holds_alternative<BangListFetch::Failure>(r) ? std::get<BangListFetch::Failure>(r).description : "";
  }
  static Value::Object record(const BangListFetch::Result& r) {
    return std::holds_alternative<Value::Object>(r) ? std::get<Value::Object>(r) : Value::Object{};
  }
};

// The request carries the held tag; the answer's own tag comes back, and a 304 has a null body and
// zero bytes.
TEST_F(BangListFetchTest, AnUnchangedListAnswers304WithTheTagSent) {
  LoopbackServer server(answer("304 Not Modified", "ETag: \"v2\"\r\n", ""));
  pointAt(server.url());
  auto r = record(fetch(std::string("\"v1\"")));
  EXPECT_EQ(r["status"], Value(304));
  EXPECT_TRUE(r["body"].isNull());
  EXPECT_EQ(r["bytes"], Value(0));
  EXPECT_EQ(r["etag"], Value("\"v2\""));
  EXPECT_THAT(server.request(), HasSubstr("If-None-Match: \"v1\"\r\n"));
  EXPECT_THAT(server.request(), HasSubstr("Accept: application/json\r\n"));
  EXPECT_THAT(server.request(), Not(HasSubstr("Cookie")));
}

TEST_F(BangListFetchTest, TagsThatCouldSplitTheRequestAreNotSent) {
  struct Case {
    std::string tag;
    bool sent;
  } cases[] = {{"\"abc\"", true},
               {std::string(200, 'a'), true},
               {std::string(201, 'a'), false},
               {"", false},
               {"a\r\nX-Injected: 1", false},
               {"a\xE2\x80\xA8" "b", false},
               {"a\xC2\x85" "b", false}};
  // 200 characters is the longest tag sent; 201 characters, the empty tag and any tag with a line
  // break are refused, including both multi-byte cases.
  for (const auto& c : cases) EXPECT_EQ(BangListFetch::sendsTag(c.tag), c.sent) << c.tag;
  LoopbackServer server(answer("200 OK", "", "[]"));
  pointAt(server.url());
  // A real request with a refused tag carries neither the If-None-Match header nor the text after
  // the break.
  fetch(std::string("a\nX-Injected: 1"));
  EXPECT_THAT(server.request(), Not(HasSubstr("If-None-Match")));
  EXPECT_THAT(server.request(), Not(HasSubstr("X-Injected")));
}

// Each row gets a fresh server. Exactly kBodyLimit bytes pass and one more fails. An announced
// length of 6,000,000 fails though only three bytes follow. A 302 is reported, not followed, and a
// 500 keeps its status without a body.
TEST_F(BangListFetchTest, AnswersAndTheirOutcomes) {
  struct Case {
    std::string response;
    std::string failure;  // empty: a record
    int64_t status;
    bool body;
  } cases[] = {
      {answer("200 OK", "Content-Type: application/json\r\n", std::string(BangListFetch::kBodyLimit, 'a')), "", 200, true},
      {answer("200 OK", "", std::string(BangListFetch::kBodyLimit + 1, 'a')), "too large", 0, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 6000000\r\n\r\nabc", "too large", 0, false},
      // No length announced: the limit holds while the data arrives.
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(BangListFetch::kBodyLimit + 10, 'b'), "too large", 0, false},
      {answer("302 Found", "Location: http://127.0.0.1:1/elsewhere\r\n", ""), "", 302, false},
      {answer("500 Internal Server Error", "", "oops"), "", 500, false},
      {answer("200 OK", "", "\xFF\xFE"), "not UTF-8", 0, false},
  };
  for (const auto& c : cases) {
    LoopbackServer server(c.response);
    pointAt(server.url());
    auto result = fetch(std::nullopt);
    if (!c.failure.empty()) {
      EXPECT_EQ(failure(result), c.failure) << c.response.substr(0, 40);
      continue;
    }
    auto r = record(result);
    EXPECT_EQ(r["status"], Value(c.status)) << c.response.substr(0, 40);
    EXPECT_EQ(!r["body"].isNull(), c.body) << c.response.substr(0, 40);
    // Only the first row has a body, so bytes is compared with kBodyLimit and contentType with the
    // header it sent.
    if (c.body) {
      EXPECT_EQ(r["bytes"], Value(static_cast<int64_t>(BangListFetch::kBodyLimit)));
      EXPECT_EQ(r["contentType"], Value("application/json"));
    }
  }
}

TEST_F(BangListFetchTest, NoServerIsTheTransfersOwnFailure) {
  int port;
  {
    LoopbackServer gone(answer("200 OK", "", "[]"));
    port = std::stoi(gone.url().substr(17, gone.url().find('/', 17) - 17));
  }
  pointAt("http://127.0.0.1:" + std::to_string(port) + "/bangs.json");
  std::string why = failure(fetch(std::nullopt));
  // A refused connection must come back as the transfer's own non-empty description, not as the
  // helper's timeout.
  EXPECT_FALSE(why.empty());
  EXPECT_NE(why, "no answer in time");
}

}  // namespace
