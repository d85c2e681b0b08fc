/*
 * Queues outgoing lines for one control connection and writes them without blocking. Kept chunks
 * such as replies are queued only within the byte budget, and events are evicted to make room for
 * them. Events also have their own count and byte limits; when an event doesn't fit, events are
 * dropped and counted. That count is written into the next event that reaches the head as a
 * leading dropped field. write tracks a partly sent head through offset_ and headWritten_, and the
 * dropping and trimming calls spare such a head.
 */
#include "shell/control/control_output.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "base/json.h"
#include "base/utf8.h"

namespace control {

std::string framed(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  return line;
}

// Subtracts only unsent bytes, since write already subtracted offset_ for the head. An event stops
// counting as waiting once its first byte is sent.
void ControlOutput::removeAt(size_t index) {
  Chunk& chunk = chunks_[index];
  size_t size = chunk.data.size();
  if (index == 0) size -= offset_;
  bytes_ -= size;
  if (chunk.kind == Kind::event) {
    eventBytes_ -= size;
    if (!(index == 0 && headWritten_ > 0)) --waitingEvents_;
  }
  chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(index));
  if (index == 0) {
    headStarted_ = false;
    offset_ = headWritten_ = headMarked_ = 0;
  }
}

// Drops the head event if none of it is written, returning any count marked into it to dropped_;
// otherwise drops the oldest event behind the head. Replies are never dropped.
bool ControlOutput::dropOneEvent() {
  if (chunks_.empty()) return false;
  Chunk& head = chunks_.front();
  if (head.kind == Kind::event && headWritten_ == 0) {
    if (headStarted_) {
      dropped_ += headMarked_;
      headMarked_ = 0;
      headStarted_ = false;
      offset_ = 0;
    }
    removeAt(0);
    ++dropped_;
    return true;
  }
  for (size_t i = 1; i < chunks_.size(); ++i) {
    if (chunks_[i].kind != Kind::event) continue;
    removeAt(i);
    ++dropped_;
    return true;
  }
  return false;
}

// Only events are evicted to make room; if that still leaves too little budget, the chunk is not
// queued and the caller gets false.
bool ControlOutput::addKept(std::string data, Kind kind, int64_t ticket) {
  while (!budgetAllows(data.size())) {
    if (!dropOneEvent()) return false;
  }
  bytes_ += data.size();
  chunks_.push_back({std::move(data), kind, ticket > 0 ? ticket : 0});
  return true;
}

// An oversized event, or one that can't fit after evicting the others, only adds to the dropped
// count; the call still returns true.
bool ControlOutput::addEvent(std::string data) {
  if (data.size() > kMaxLineBytes) {
    ++dropped_;
    return true;
  }
  while (!(waitingEvents_ < kMaxWaitingEvents && eventBytes_ + data.size() <= kMaxEventBytes &&
           budgetAllows(data.size()))) {
    if (!dropOneEvent()) {
      ++dropped_;
      return true;
    }
  }
  ++waitingEvents_;
  bytes_ += data.size();
  eventBytes_ += data.size();
  chunks_.push_back({std::move(data), Kind::event, 0});
  return true;
}

// Example: {"a":1} with 3 dropped becomes {"dropped":3,"a":1}. Non-objects and {} are left
// unchanged.
std::string ControlOutput::marking(std::string_view data, size_t dropped) {
  if (data.size() <= 1 || data[0] != '{' || data[1] == '}') return std::string(data);
  std::string out = "{\"dropped\":" + std::to_string(dropped) + ",";
  out.append(data.substr(1));
  return out;
}

// Runs once per head, before its first byte. If the mark would add more than 64 bytes or pass the
// line limit, the count stays in dropped_ for a later event.
void ControlOutput::startHead() {
  if (headStarted_ || chunks_.empty()) return;
  headStarted_ = true;
  Chunk& head = chunks_.front();
  if (head.kind != Kind::event || dropped_ == 0) return;
  std::string marked = marking(head.data, dropped_);
  size_t growth = marked.size() - head.data.size();
  if (marked.size() <= head.data.size() || growth > 64 || marked.size() > kMaxLineBytes) return;
  head.data = std::move(marked);
  bytes_ += growth;
  eventBytes_ += growth;
  headMarked_ = dropped_;
  dropped_ = 0;
}

// Retries on EINTR, falls back to write for descriptors that are not sockets, and collects the
// tickets of finished lines. With oneLine it returns after each finished line while more remain.
ControlOutput::WriteResult ControlOutput::write(int fd, bool oneLine) {
  while (true) {
    if (chunks_.empty()) return WriteResult::emptied;
    startHead();
    Chunk& head = chunks_.front();
    ssize_t n;
    do {
      n = ::send(fd, head.data.data() + offset_, head.data.size() - offset_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == ENOTSOCK)
        n = ::write(fd, head.data.data() + offset_, head.data.size() - offset_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? WriteResult::wouldBlock : WriteResult::broken;
    size_t wrote = static_cast<size_t>(n);
    if (headWritten_ == 0 && head.kind == Kind::event && wrote > 0) --waitingEvents_;
    offset_ += wrote;
    headWritten_ += wrote;
    bytes_ -= wrote;
    if (head.kind == Kind::event) eventBytes_ -= wrote;
    if (offset_ >= head.data.size()) {
      if (head.ticket > 0) finished_.push_back(head.ticket);
      chunks_.pop_front();
      headStarted_ = false;
      offset_ = headWritten_ = headMarked_ = 0;
      if (oneLine && !chunks_.empty()) return WriteResult::wroteLine;
      continue;
    }
    if (offset_ >= kCompactAfter) {
      head.data.erase(0, offset_);
      offset_ = 0;
    }
  }
}

// Only a partly written head is kept; the tickets of the removed chunks come back oldest first.
std::vector<int64_t> ControlOutput::keepOnlyHead() {
  std::vector<int64_t> tickets;
  if (!headPartlyWritten()) return tickets;
  while (chunks_.size() > 1) {
    if (chunks_.back().ticket > 0) tickets.insert(tickets.begin(), chunks_.back().ticket);
    removeAt(chunks_.size() - 1);
  }
  return tickets;
}

// Walks backward so indexes stay valid, removing every chunk that is not a reply except a partly
// written head.
void ControlOutput::keepOnlyReplies() {
  bool partial = headPartlyWritten();
  for (size_t i = chunks_.size(); i-- > 0;) {
    if (i == 0 && partial) break;
    if (chunks_[i].kind == Kind::reply) continue;
    removeAt(i);
  }
  dropped_ = 0;
  if (!partial) {
    headStarted_ = false;
    headMarked_ = 0;
  }
}

std::vector<int64_t> ControlOutput::waitingTickets() const {
  std::vector<int64_t> tickets;
  for (const Chunk& chunk : chunks_)
    if (chunk.ticket > 0) tickets.push_back(chunk.ticket);
  return tickets;
}

std::vector<int64_t> ControlOutput::takeFinished() {
  std::vector<int64_t> out;
  out.swap(finished_);
  return out;
}

void ControlOutput::reset() { *this = ControlOutput(); }

// Integers within ±9007199254740991, whole finite doubles in that range, and valid UTF-8 strings
// up to 256 bytes are echoed; anything else becomes null.
velto::Value ControlOutput::echoedId(const velto::Value* id) {
  if (!id) return nullptr;
  if (id->isInt()) {
    int64_t v = id->asInt();
    if (v <= 9007199254740991LL && v >= -9007199254740991LL) return v;
    return nullptr;
  }
  if (id->isDouble()) {
    double v = id->asDouble();
    if (std::isfinite(v) && std::floor(v) == v && std::fabs(v) <= 9007199254740991.0)
      return static_cast<int64_t>(v);
    return nullptr;
  }
  if (id->isString()) {
    const std::string& s = id->asString();
    if (s.size() <= 256 && velto::utf8::isValid(s)) return s;
  }
  return nullptr;
}

// An oversized reply becomes a failed error that keeps the id when the text parses as an object.
std::string ControlOutput::fittedReply(std::string data) {
  if (data.size() <= kMaxLineBytes) return data;
  velto::Value id = nullptr;
  auto parsed = velto::parseJSON(data, velto::JSONTop::Fragment);
  if (parsed && parsed->isObject()) id = echoedId(parsed->asObject().find("id"));
  velto::Value::Object error;
  error.set("code", "failed");
  error.set("message", "The reply would be over 1 MiB, the most a line can carry; ask for less.");
  velto::Value::Object out;
  out.set("id", std::move(id));
  out.set("error", velto::Value(std::move(error)));
  std::string text = velto::JSONText(velto::Value(std::move(out)));
  if (text == "null")
    text = "{\"id\":null,\"error\":{\"code\":\"failed\",\"message\":\"The reply would be over 1 MiB, the most a line "
           "can carry; ask for less.\"}}";
  return framed(text);
}

}  // namespace control
