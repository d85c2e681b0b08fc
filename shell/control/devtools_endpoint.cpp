/*
 * Checks a developer-tools endpoint from one of two sources and turns the outcome into a reply
 * object. The one-argument read takes an engine reply as it stands. The two-argument read takes a
 * status object, opens the file it names through ownFile, and trusts the token only when the
 * file's port, generation and pid match. Both reads use whole for integers and isToken for the
 * token, and answer renders either the endpoint or the problem's name.
 */
#include "shell/control/devtools_endpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/json.h"
#include "shell/control/private_folder.h"

namespace control {

// Accepts only finite, integral numbers below 1e15 in magnitude, so 92.5 gives nullopt while a
// whole double such as 9222.0 gives 9222.
std::optional<int64_t> DevtoolsEndpoint::whole(const velto::Value* value) {
  if (!value || !value->isNumber()) return std::nullopt;
  double d = value->asDouble();
  if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) >= 1e15) return std::nullopt;
  return value->isInt() ? value->asInt() : static_cast<int64_t>(d);
}

// A token has 16 to 256 characters from A–Z, a–z, 0–9, '-' and '_'; any other byte, such as '+' or
// '/', rejects it.
bool DevtoolsEndpoint::isToken(const std::string& text) {
  if (text.size() < 16 || text.size() > 256) return false;
  for (unsigned char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

const char* DevtoolsEndpoint::problemName(Problem problem) {
  switch (problem) {
    case Problem::off:
      return "off";
    case Problem::unreadable:
      return "unreadable";
    case Problem::stale:
      return "stale";
  }
  return "off";
}

DevtoolsEndpoint::Read DevtoolsEndpoint::read(const velto::Value::Object& reply) {
  auto port = whole(reply.find("port"));
  // A missing or out-of-range port or generation means off; only a bad token counts as unreadable.
  if (!port || *port < 1 || *port > 65535) return Problem::off;
  auto generation = whole(reply.find("generation"));
  if (!generation || *generation < 1) return Problem::off;
  const velto::Value* token = reply.find("token");
  if (!token || !token->isString() || !isToken(token->asString())) return Problem::unreadable;
  return DevtoolsEndpoint{*port, *generation, token->asString()};
}

DevtoolsEndpoint::Read DevtoolsEndpoint::read(const velto::Value::Object& status, int32_t pid) {
  const velto::Value* state = status.find("state");
  if (!state || !state->isString() || state->asString() != "on") return Problem::off;
  auto port = whole(status.find("port"));
  auto generation = whole(status.find("generation"));
  if (!port || *port < 1 || *port > 65535 || !generation || *generation < 1) return Problem::off;
  const velto::Value* file = status.find("file");
  // The path must be absolute; a relative name is reported unreadable and is never resolved
  // against the working directory.
  if (!file || !file->isString() || file->asString().empty() || file->asString()[0] != '/') return Problem::unreadable;
  auto contents = ownFile(file->asString());
  if (!contents) return Problem::unreadable;
  auto filePort = whole(contents->find("port"));
  // A field in the file that differs from the status, or a pid that differs from the caller's,
  // makes the result stale, not unreadable.
  if (!filePort || *filePort != *port) return Problem::stale;
  auto fileGeneration = whole(contents->find("generation"));
  if (!fileGeneration || *fileGeneration != *generation) return Problem::stale;
  auto filePid = whole(contents->find("pid"));
  if (!filePid || *filePid != pid) return Problem::stale;
  const velto::Value* token = contents->find("token");
  if (!token || !token->isString() || !isToken(token->asString())) return Problem::unreadable;
  return DevtoolsEndpoint{*port, *generation, token->asString()};
}

std::optional<velto::Value::Object> DevtoolsEndpoint::ownFile(const std::string& path) {
  // O_NOFOLLOW makes a final symlink fail to open, and O_NONBLOCK keeps the open from waiting on a
  // FIFO; privateFile then rejects anything but a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<velto::Value::Object> out;
  if (PrivateFolder::privateFile(fd) && ::fstat(fd, &st) == 0 && st.st_size >= 1 &&
      st.st_size <= static_cast<off_t>(kMaxFileBytes)) {
    // The file holds the token: the buffer is wiped on every path.
    std::vector<char> buffer(kMaxFileBytes + 1, 0);
    // The buffer has room for one byte past kMaxFileBytes, so a file that grew after fstat is
    // caught by the got check below.
    size_t got = 0;
    bool failed = false;
    while (got < buffer.size()) {
      ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
      // EINTR retries; any other error marks failure, and a zero return ends the loop at end of
      // file.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (!failed && got <= kMaxFileBytes) {
      auto parsed = velto::parseJSON(std::string_view(buffer.data(), got), velto::JSONTop::ObjectOrArray);
      if (parsed && parsed->isObject()) out = parsed->asObject();
    }
    explicit_bzero(buffer.data(), buffer.size());
  }
  ::close(fd);
  return out;
}

velto::Value::Object DevtoolsEndpoint::reply() const {
  velto::Value::Object d;
  d.set("port", port);
  d.set("generation", generation);
  d.set("token", token);
  return d;
}

velto::Value::Object DevtoolsEndpoint::answer(const Read& read) {
  // Exactly one of the two variant alternatives is present, so std::get on the Problem cannot
  // throw once the endpoint case has returned.
  if (const auto* endpoint = std::get_if<DevtoolsEndpoint>(&read)) return endpoint->reply();
  velto::Value::Object d;
  d.set("problem", problemName(std::get<Problem>(read)));
  return d;
}

}  // namespace control
