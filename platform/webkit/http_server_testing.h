// A loopback HTTP/1.0 server for tests: serves fixed answers by path from a thread of its own on
// 127.0.0.1 at a free port, and records every path asked for. Ends with the object.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/security/trust_testing.h"

namespace webkit::testing {

class LoopbackServer {
 public:
  struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
    std::string body;
  };

  enum class Transport { plain, tls };
  // With TLS the server shows a self-signed certificate for 127.0.0.1 made for it.
  explicit LoopbackServer(Transport transport = Transport::plain);
  // TLS with the given certificate (and the issuers to send after it, PEM).
  explicit LoopbackServer(const security::testing::TestIdentity& identity,
                          const std::vector<std::string>& issuersPEM = {});
  ~LoopbackServer();
  // The DER bytes of the TLS certificate (empty for plain HTTP).
  const std::string& certificateDER() const { return certificateDER_; }

  void serve(const std::string& path, Answer answer);
  // The first request for the path gets only `bytes` of the body, and the connection then stays
  // open (until the client leaves or the server ends); later requests get all of it.
  void serveHeld(const std::string& path, Answer answer, size_t bytes);
  // "http://127.0.0.1:<port>" (or "https://...") followed by the path.
  std::string url(const std::string& path) const;
  int port() const { return port_; }
  // The path answers 401 with a Basic challenge for `realm` until a request carries exactly
  // `user:password`.
  void requireBasic(const std::string& path, const std::string& realm, const std::string& userPassword);
  // The certificate as PEM, for a client to trust (empty for plain HTTP).
  std::string certificatePEM() const;
  // Each request in full as it arrived: method, target, header lines and the body (read to its
  // Content-Length, up to 64 MiB).
  struct Received {
    std::string method, target, headers, body;
  };
  std::vector<Received> received() const;
  // Every path asked for so far, query included, in order.
  std::vector<std::string> requested() const;
  bool wasRequested(const std::string& path) const;

 private:
  void run();
  void answer(int fd);
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex lock_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requested_;
  std::vector<Received> received_;
  std::set<std::string> held_;
  std::map<std::string, size_t> holdAfter_;
  std::map<std::string, std::pair<std::string, std::string>> basic_;  // path -> (realm, user:password)
  void start();
  void* tls_ = nullptr;  // SSL_CTX
  std::string certificateDER_;
  std::thread thread_;
  std::vector<std::thread> connections_;
};

// "http://127.0.0.1:<port>/" of a loopback port that was free a moment ago: nothing listens there.
std::string unreachableLoopbackURL();

}  // namespace webkit::testing
