/*
 * A test HTTP or HTTPS server on a kernel-chosen loopback port. One accept thread polls the
 * listening socket and a stop pipe, and gives each connection its own thread. That thread reads
 * the request line, headers and body, records them, and picks the canned answer for the path
 * without its query. It can demand Basic credentials or send only part of the body and then hold
 * the connection open. serve, serveHeld and requireBasic fill maps that the connection threads
 * read under lock_. The destructor signals the pipe and joins every thread.
 */
#include "platform/webkit/http_server_testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/strings.h"
#include "base/url.h"

namespace webkit::testing {

namespace {

// A self-signed certificate for 127.0.0.1, and a server context that shows it.
SSL_CTX* makeTLSContext(std::string* der) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1")) {
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
  }
  X509_sign(cert, key, EVP_sha256());
  unsigned char* bytes = nullptr;
  int length = i2d_X509(cert, &bytes);
  // On an encoding failure `der` stays untouched, and certificatePEM then answers empty.
  if (length > 0) der->assign(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
  OPENSSL_free(bytes);
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  // The context takes its own references to the certificate and key, so the local ones are freed
  // below.
  SSL_CTX_use_certificate(context, cert);
  SSL_CTX_use_PrivateKey(context, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return context;
}

}  // namespace

// Rebuilds PEM text from the stored DER bytes. Empty for a plain server.
std::string LoopbackServer::certificatePEM() const {
  if (certificateDER_.empty()) return {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(certificateDER_.data());
  X509* cert = d2i_X509(nullptr, &bytes, static_cast<long>(certificateDER_.size()));
  if (!cert) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // The memory BIO's data is copied into the string before the BIO is freed.
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  X509_free(cert);
  return pem;
}

std::vector<LoopbackServer::Received> LoopbackServer::received() const {
  std::lock_guard<std::mutex> guard(lock_);
  return received_;
}

LoopbackServer::LoopbackServer(Transport transport) {
  // A plain transport leaves tls_ null, which makes url() answer "http".
  if (transport == Transport::tls) tls_ = makeTLSContext(&certificateDER_);
  start();
}

// Presents the given identity, with each parseable issuer sent after the leaf as the chain.
// certificateDER_ is the identity's own bytes, not re-encoded.
LoopbackServer::LoopbackServer(const security::testing::TestIdentity& identity,
                               const std::vector<std::string>& issuersPEM) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  auto readPEM = [](const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
  };
  X509* cert = readPEM(identity.certificatePEM);
  SSL_CTX_use_certificate(context, cert);
  X509_free(cert);
  for (const std::string& pem : issuersPEM)
    if (X509* issuer = readPEM(pem)) SSL_CTX_add_extra_chain_cert(context, issuer);  // the context owns it
  BIO* bio = BIO_new_mem_buf(identity.keyPEM.data(), static_cast<int>(identity.keyPEM.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  SSL_CTX_use_PrivateKey(context, key);
  EVP_PKEY_free(key);
  tls_ = context;
  certificateDER_ = identity.certificateDER;
  start();
}

void LoopbackServer::requireBasic(const std::string& path, const std::string& realm, const std::string& userPassword) {
  std::lock_guard<std::mutex> guard(lock_);
  basic_[path] = {realm, userPassword};
}

// Port 0 lets the kernel pick a free port, which getsockname then reads back into port_.
void LoopbackServer::start() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 16);
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // When the pipe can't be made both ends are -1, and the destructor writes nothing.
  if (::pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
  // Started last, so port_, listener_ and stop_ are set before run reads them.
  thread_ = std::thread([this] { run(); });
}

// No one reads the byte, so the pipe stays readable. The accept loop and every connection waiting
// in poll all see it. thread_ is joined first so no connection thread is added while connections_
// is walked.
LoopbackServer::~LoopbackServer() {
  char byte = 1;
  if (stop_[1] >= 0) (void)::write(stop_[1], &byte, 1);
  thread_.join();
  for (std::thread& connection : connections_) connection.join();
  ::close(listener_);
  ::close(stop_[0]);
  ::close(stop_[1]);
  if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

void LoopbackServer::serve(const std::string& path, Answer answer) {
  std::lock_guard<std::mutex> guard(lock_);
  answers_[path] = std::move(answer);
}

void LoopbackServer::serveHeld(const std::string& path, Answer answer, size_t bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  answers_[path] = std::move(answer);
  holdAfter_[path] = bytes;
}

std::string LoopbackServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LoopbackServer::requested() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requested_;
}

bool LoopbackServer::wasRequested(const std::string& path) const {
  std::lock_guard<std::mutex> guard(lock_);
  return std::find(requested_.begin(), requested_.end(), path) != requested_.end();
}

void LoopbackServer::run() {
  // A client that hangs up mid-answer must not end the test program: TLS writes go through
  // write(), which raises SIGPIPE. Blocked here (and so on every connection thread this one
  // starts), such a write fails with EPIPE instead.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // A poll error such as an interruption, or the 10 s timeout, just loops.
    if (::poll(fds, 2, 10000) < 0) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // Each connection on its own thread: WebKit opens connections it may never use.
      std::lock_guard<std::mutex> guard(lock_);
      // Connection threads are joined only by the destructor.
      connections_.emplace_back([this, fd] {
        answer(fd);
        ::close(fd);
      });
    }
  }
}

void LoopbackServer::answer(int fd) {
  // Each blocking read or write gives up after 5 s.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) <= 0) {  // a client that refuses the certificate leaves here
      SSL_free(ssl);
      ERR_clear_error();
      return;
    }
  }
  // Shuts down and frees the TLS session on every return below. The caller's thread closes fd.
  struct Closer {
    SSL* ssl;
    ~Closer() {
      if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
      }
    }
  } closer{ssl};
  auto receive = [&](char* buffer, size_t size) -> ssize_t {
    return ssl ? SSL_read(ssl, buffer, static_cast<int>(size)) : ::read(fd, buffer, size);
  };
  auto transmit = [&](const char* data, size_t size) -> ssize_t {
    // MSG_NOSIGNAL keeps a plain send from raising SIGPIPE. TLS writes rely on the mask set in
    // run.
    return ssl ? SSL_write(ssl, data, static_cast<int>(size)) : ::send(fd, data, size, MSG_NOSIGNAL);
  };
  std::string request;
  char buffer[4096];
  // Reads until the blank line that ends the headers, or 64 KiB. TLS may hold decrypted bytes that
  // poll can't see, so poll is used only when none are pending.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    if (!ssl || SSL_pending(ssl) == 0) {
      pollfd pfd[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(pfd, 2, 5000) <= 0 || pfd[1].revents) return;
    }
    ssize_t got = receive(buffer, sizeof buffer);
    if (got <= 0) return;
    request.append(buffer, static_cast<size_t>(got));
  }
  size_t firstSpace = request.find(' ');
  // For "GET /a?b=1 HTTP/1.1", the method is "GET" and the target is "/a?b=1".
  size_t secondSpace = request.find(' ', firstSpace + 1);
  if (firstSpace == std::string::npos || secondSpace == std::string::npos) return;
  std::string target = request.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  {
    size_t end = request.find("\r\n\r\n");
    // headers runs through the last header's CRLF (end+2). body starts as what arrived after the
    // blank line (end+4).
    Received got{request.substr(0, firstSpace), target, request.substr(0, end + 2), request.substr(end + 4)};
    std::string lower = velto::strings::lowerASCII(got.headers);
    size_t length = 0;
    // Matching after a CRLF on lowercased text skips the request line and ignores case.
    // "Content-Length: 11" reads until the body has 11 bytes, with a cap of 64 MiB.
    if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::strtoull(lower.c_str() + at + std::strlen("\r\ncontent-length:"), nullptr, 10);
    length = std::min<size_t>(length, 64u << 20);
    while (got.body.size() < length) {
      if (!ssl || SSL_pending(ssl) == 0) {
        pollfd pfd[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(pfd, 2, 5000) <= 0 || pfd[1].revents) return;
      }
      ssize_t more = receive(buffer, sizeof buffer);
      if (more <= 0) return;
      got.body.append(buffer, static_cast<size_t>(more));
    }
    std::lock_guard<std::mutex> guard(lock_);
    received_.push_back(std::move(got));
  }
  // Answers are keyed by path without query; an unserved path gets 404.
  std::string path(velto::url::withoutQuery(target));
  Answer found{404, {{"Content-Type", "text/plain"}}, "not found"};
  bool hold = false;
  size_t holdAfter = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    requested_.push_back(target);
    if (auto it = answers_.find(path); it != answers_.end()) found = it->second;
    if (auto it = basic_.find(path); it != basic_.end()) {
      // The header's value as sent: "Basic " and the base64 of "user:password".
      std::string sent;
      std::string lower = velto::strings::lowerASCII(request);
      if (size_t at = lower.find("\r\nauthorization: basic "); at != std::string::npos) {
        size_t from = at + std::strlen("\r\nauthorization: basic ");
        sent = request.substr(from, request.find("\r\n", from) - from);
      }
      const std::string& wanted = it->second.second;
      // Base64 of "user:password" as the client should send it, 4 characters per 3 bytes rounded
      // up. For example "a:b" gives "YTpi".
      std::string encoded(4 * ((wanted.size() + 2) / 3), '\0');
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(wanted.data()), static_cast<int>(wanted.size()));
      // A missing or different header gets a 401 challenge naming the realm.
      if (sent != encoded)
        found = {401, {{"Content-Type", "text/html"}, {"WWW-Authenticate", "Basic realm=\"" + it->second.first + "\""}},
                 "<!doctype html><title>Unauthorized</title>"};
    }
    // held_ makes only the first request for a path a held one. Later requests get the whole body.
    if (auto it = holdAfter_.find(path); it != holdAfter_.end() && held_.insert(path).second) {
      hold = true;
      holdAfter = it->second;
    }
  }
  // Content-Length is always the full body's, so a held answer stops short of it and the client
  // waits for the rest.
  std::string response = "HTTP/1.0 " + std::to_string(found.status) + " X\r\n";
  for (auto& [name, value] : found.headers) response += name + ": " + value + "\r\n";
  response += "Content-Length: " + std::to_string(found.body.size()) + "\r\nConnection: close\r\n\r\n";
  response += hold ? found.body.substr(0, holdAfter) : found.body;
  size_t sent = 0;
  while (sent < response.size()) {
    ssize_t wrote = transmit(response.data() + sent, response.size() - sent);
    if (wrote <= 0) return;
    sent += static_cast<size_t>(wrote);
  }
  // Keeps a held connection open until the stop pipe fires or the client closes or errors. Data
  // from the client and the 10 s timeout both loop.
  while (hold) {
    pollfd pfd[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(pfd, 2, 10000) != 0 && (pfd[1].revents || pfd[0].revents)) {
      char byte;
      if (pfd[1].revents || ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) return;
    }
  }
}

// Binds to a kernel-chosen loopback port, reads it and closes without listening, so connecting
// there is refused unless something else took the port since.
std::string unreachableLoopbackURL() {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    address.sin_port = htons(9);  // discard: closed on a test machine
  ::close(probe);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
}

}  // namespace webkit::testing
