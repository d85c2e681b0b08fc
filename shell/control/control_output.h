// The output queue of one line connection: every line the native side writes is UTF-8 text and
// one newline. Three kinds of line share one byte budget; events are dropped under pressure and
// their number announced to the peer in the next event; a reply too long for a line becomes an
// error line carrying the request's id; tickets of written replies are handed back.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace control {

// The longest line written, newline included.
constexpr size_t kMaxLineBytes = 1048576;

// The text's bytes followed by one newline (the text is not inspected).
std::string framed(std::string_view text);

class ControlOutput {
 public:
  enum class Kind { reply = 0, kept = 1, event = 2 };
  enum class WriteResult { emptied, wroteLine, wouldBlock, broken };

  static constexpr size_t kBudget = 35651584;
  static constexpr size_t kMaxWaitingEvents = 1000;
  static constexpr size_t kMaxEventBytes = 4194304;
  static constexpr size_t kCompactAfter = 65536;

  struct Chunk {
    std::string data;
    Kind kind = Kind::event;
    int64_t ticket = 0;
  };

  // Takes a reply or kept line, dropping events to make room; false when it can't fit.
  bool addKept(std::string data, Kind kind, int64_t ticket);
  // Takes an event or counts it as dropped; always true.
  bool addEvent(std::string data);
  // Writes from the head; with `oneLine`, stops after each finished line that has more after it.
  WriteResult write(int fd, bool oneLine);

  // Keeps only a partly written head; answers the tickets of what it drops.
  std::vector<int64_t> keepOnlyHead();
  // Keeps replies and a partly written head.
  void keepOnlyReplies();
  // The positive tickets of every queued line.
  std::vector<int64_t> waitingTickets() const;
  // Tickets of replies written whole since the last call.
  std::vector<int64_t> takeFinished();
  // Back to empty.
  void reset();

  bool empty() const { return chunks_.empty(); }
  // The head has been started and at least one byte of it written.
  bool headPartlyWritten() const { return !chunks_.empty() && headStarted_ && headWritten_ > 0; }
  size_t bytes() const { return bytes_; }
  size_t eventBytes() const { return eventBytes_; }
  size_t waitingEvents() const { return waitingEvents_; }
  size_t dropped() const { return dropped_; }
  const std::deque<Chunk>& chunks() const { return chunks_; }

  // A reply over one line's length replaced by the "failed" error line.
  static std::string fittedReply(std::string data);
  // The id a replaced reply echoes: an exact integer, a short well-formed string, else null.
  static velto::Value echoedId(const velto::Value* id);
  // The event with a leading "dropped" member, or unchanged when it isn't a non-empty object.
  static std::string marking(std::string_view data, size_t dropped);

 private:
  bool budgetAllows(size_t size) const { return bytes_ + size + 64 <= kBudget; }
  bool dropOneEvent();
  void removeAt(size_t index);
  void startHead();

  std::deque<Chunk> chunks_;
  bool headStarted_ = false;
  size_t offset_ = 0;
  size_t headWritten_ = 0;
  size_t headMarked_ = 0;
  size_t bytes_ = 0;
  size_t eventBytes_ = 0;
  size_t waitingEvents_ = 0;
  size_t dropped_ = 0;
  std::vector<int64_t> finished_;
};

}  // namespace control
