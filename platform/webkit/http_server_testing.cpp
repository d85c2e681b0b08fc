#include "platform/webkit/http_server_testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstring>

namespace webkit::testing {

LoopbackServer::LoopbackServer() {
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
  if (::pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
  thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
  char byte = 1;
  if (stop_[1] >= 0) (void)::write(stop_[1], &byte, 1);
  thread_.join();
  for (std::thread& connection : connections_) connection.join();
  ::close(listener_);
  ::close(stop_[0]);
  ::close(stop_[1]);
}

void LoopbackServer::serve(const std::string& path, Answer answer) {
  std::lock_guard<std::mutex> guard(lock_);
  answers_[path] = std::move(answer);
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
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
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(fds, 2, 10000) < 0) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // Each connection on its own thread: WebKit opens connections it may never use.
      std::lock_guard<std::mutex> guard(lock_);
      connections_.emplace_back([this, fd] {
        answer(fd);
        ::close(fd);
      });
    }
  }
}

void LoopbackServer::answer(int fd) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd pfd[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(pfd, 2, 5000) <= 0 || pfd[1].revents) return;
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return;
    request.append(buffer, static_cast<size_t>(got));
  }
  size_t firstSpace = request.find(' ');
  size_t secondSpace = request.find(' ', firstSpace + 1);
  if (firstSpace == std::string::npos || secondSpace == std::string::npos) return;
  std::string target = request.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  std::string path = target.substr(0, target.find('?'));
  Answer found{404, {{"Content-Type", "text/plain"}}, "not found"};
  bool hold = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    requested_.push_back(target);
    if (auto it = answers_.find(path); it != answers_.end()) found = it->second;
    hold = found.holdFirstAfter && held_.insert(path).second;
  }
  std::string response = "HTTP/1.0 " + std::to_string(found.status) + " X\r\n";
  for (auto& [name, value] : found.headers) response += name + ": " + value + "\r\n";
  response += "Content-Length: " + std::to_string(found.body.size()) + "\r\nConnection: close\r\n\r\n";
  response += hold ? found.body.substr(0, *found.holdFirstAfter) : found.body;
  size_t sent = 0;
  while (sent < response.size()) {
    ssize_t wrote = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) return;
    sent += static_cast<size_t>(wrote);
  }
  while (hold) {
    pollfd pfd[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(pfd, 2, 10000) != 0 && (pfd[1].revents || pfd[0].revents)) {
      char byte;
      if (pfd[1].revents || ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) return;
    }
  }
}

}  // namespace webkit::testing
