/*
 * Downloads a plain http address with one blocking HTTP/1.0 GET on a utility queue, and hands the
 * outcome to the caller on the main queue. fetchIcon answers nothing at once for a missing or
 * destroyed profile. Otherwise it moves to the worker queue, where Get parses the address,
 * connects to the first address the resolver gives, and sends the request. Get then reads until
 * the server closes and keeps the body only when the status is 200 and the size fits. Every
 * failure along the way gives nullopt.
 */
#include "platform/engine/icon_fetch.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>

#include "base/url.h"
#include "platform/foundation/dispatch.h"

namespace engine {

namespace {

// Applies to each single wait for more data, not to the whole download.
constexpr int kTimeoutMs = 10000;

// send may write only part of the text, so it loops until all is out. MSG_NOSIGNAL makes a peer
// that has closed give an error instead of a SIGPIPE. A return of zero or less ends the loop with
// false.
bool SendAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t put = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

std::optional<std::string> Get(const std::string& url, size_t maxBytes) {
  auto u = velto::url::parse(url);
  // Only http with a host is fetched; an address with user information is refused.
  if (!u || u->scheme != "http" || !u->hasAuthority || u->host.empty() || u->user) return std::nullopt;
  std::string path = (u->path.empty() ? "/" : u->path) + (u->query ? "?" + *u->query : "");
  if (path.find_first_of("\r\n") != std::string::npos) return std::nullopt;  // no header of its own
  std::string host = u->bareHost(), port = std::to_string(u->port.value_or(80));
  std::string authority = u->host + (u->port ? ":" + port : "");
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return std::nullopt;
  int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  bool connected = fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  freeaddrinfo(found);
  if (!connected) {
    if (fd >= 0) close(fd);
    return std::nullopt;
  }
  // HTTP/1.0 with Connection: close makes the server end its answer by closing. A zero-byte recv
  // is therefore the normal end of the read loop.
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + authority + "\r\nAccept: image/*\r\nConnection: close\r\n\r\n";
  std::string answer;
  bool ok = SendAll(fd, request);
  char buffer[16384];
  while (ok) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, kTimeoutMs) <= 0) {
      ok = false;
      break;
    }
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got < 0) ok = false;
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
    // Leaves 64 KiB over the body limit for the status line and headers. With maxBytes 100000,
    // reading stops as a failure once more than 165536 bytes have come.
    if (answer.size() > maxBytes + 64 * 1024) ok = false;
  }
  close(fd);
  if (!ok) return std::nullopt;
  auto end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  std::string status = answer.substr(0, answer.find("\r\n"));
  // In "HTTP/1.1 200 OK", characters 9 to 11 hold the status code. A line shorter than 12
  // characters is too short to hold one.
  if (status.size() < 12 || status.compare(0, 5, "HTTP/") != 0 || status.compare(9, 3, "200") != 0) {
    return std::nullopt;
  }
  std::string body = answer.substr(end + 4);
  // The limit is checked on the body alone, after the headers are cut off at the first blank line.
  if (body.size() > maxBytes) return std::nullopt;
  return body;
}

}  // namespace

// Even the refusal is delivered on a later main turn, so callers get the same timing either way.
// The worker closure captures only the address, the limit and the completion, not the profile.
void fetchIcon(const ProfileRef& profile, const std::string& url, size_t maxBytes,
               std::function<void(std::optional<std::string>)> completion) {
  if (!profile || profile->destroyed()) {
    dispatch::Queue::main().async([completion] { completion(std::nullopt); });
    return;
  }
  dispatch::Queue::global(dispatch::QoS::utility).async([url, maxBytes, completion] {
    auto bytes = Get(url, maxBytes);
    dispatch::Queue::main().async([bytes, completion] { completion(bytes); });
  });
}

}  // namespace engine
