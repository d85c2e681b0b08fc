/*
 * A dispatch read source calls readAvailable, which passes each chunk to take. take cuts finished
 * lines out of input_, checks the limits and hands each line to onLine. Output is queued in
 * ControlOutput; flush writes while mayWrite allows and arms a write source when the socket would
 * block. Limits and timeouts lead to retire, which lets a partly written head line finish within
 * the grace time, or to close, which cancels the sources, reports every outstanding ticket and
 * calls onClose once. The descriptor is closed by the last source's cancel handler, or by close or
 * the destructor when no source was adopted.
 */
#include "shell/control/control_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

#include "base/utf8.h"

namespace control {
namespace {

// Every connection of the process that is finishing its last line, oldest first, kept alive here
// after its owner let go of it. Connections of every queue share it, so one lock guards it.
struct Retiring {
  std::mutex lock;
  std::deque<std::shared_ptr<ControlConnection>> list;
};

// Allocated once and never freed, so the list stays usable during static destruction.
Retiring& retiring() {
  static Retiring* r = new Retiring;
  return *r;
}

}  // namespace

// Missing callbacks become no-ops, and mayWrite defaults to true, so the rest of the code calls
// them without checks. The constructor is private, so every connection lives in a shared_ptr, as
// shared_from_this needs.
std::shared_ptr<ControlConnection> ControlConnection::make(int64_t id, int fd, dispatch::Queue queue,
                                                           Callbacks callbacks) {
  auto nothing = [](ControlConnection&) {};
  if (!callbacks.onLine) callbacks.onLine = [](ControlConnection&, std::string) {};
  if (!callbacks.onClose) callbacks.onClose = nothing;
  if (!callbacks.onWritten) callbacks.onWritten = [](const std::vector<int64_t>&) {};
  if (!callbacks.onPeerFinished) callbacks.onPeerFinished = nothing;
  if (!callbacks.mayWrite) callbacks.mayWrite = [](ControlConnection&) { return true; };
  return std::shared_ptr<ControlConnection>(new ControlConnection(id, fd, std::move(queue), std::move(callbacks)));
}

ControlConnection::ControlConnection(int64_t id, int fd, dispatch::Queue queue, Callbacks callbacks)
    : id_(id), fd_(fd), queue_(std::move(queue)), callbacks_(std::move(callbacks)) {}

// After close has closed the descriptor it sets fd_ to -1, so this never closes it twice.
ControlConnection::~ControlConnection() {
  // A connection never opened owns its descriptor still.
  if (openSources_ == 0 && !readSource_ && fd_ >= 0) ::close(fd_);
}

// Each cancel handler holds a strong reference, so the connection and its descriptor outlive every
// source until that source's cancel has run; the last one closes the descriptor.
void ControlConnection::adopt(dispatch::Source& source) {
  ++openSources_;
  auto self = shared_from_this();
  source.setCancelHandler([self] {
    if (--self->openSources_ == 0 && self->fd_ >= 0) {
      ::close(self->fd_);
      self->fd_ = -1;
    }
  });
}

// The event handler holds only a weak pointer, so the read source alone doesn't keep a dropped
// connection alive.
void ControlConnection::open() {
  if (readSource_ || closed_) return;
  std::weak_ptr<ControlConnection> weak = weak_from_this();
  readSource_ = dispatch::Source::read(fd_, queue_, [weak] {
    if (auto self = weak.lock()) self->readAvailable();
  });
  adopt(readSource_);
}

// Reads at most one 64 KiB chunk per event. A read of 0 means the peer stopped sending. EINTR and
// EAGAIN wait for the next event, and any other error closes the connection.
void ControlConnection::readAvailable() {
  if (closed_ || finishingLine_ || readSuspended_) return;
  char buffer[kReadChunk];
  ssize_t n = ::read(fd_, buffer, sizeof buffer);
  if (n > 0) {
    take(buffer, static_cast<size_t>(n));
  } else if (n == 0) {
    drainAfterPeerClosed();
  } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
    close();
  }
}

// The search starts at the old end of input_, so bytes already searched for a newline aren't
// searched again.
void ControlConnection::take(const char* bytes, size_t size) {
  auto keep = shared_from_this();  // onLine may make the owner let go of it
  size_t scan = input_.size();
  input_.append(bytes, size);
  size_t lineStart = 0;
  bool tookLine = false;
  while (true) {
    const void* found = std::memchr(input_.data() + scan, '\n', input_.size() - scan);
    if (!found) break;
    size_t newline = static_cast<size_t>(static_cast<const char*>(found) - input_.data());
    size_t length = newline - lineStart;
    // A line of exactly 1048576 bytes passes, while 1048577 retires the connection before onLine
    // sees it.
    if (length > kMaxLine) {
      retire();
      return;
    }
    // Counts lines handed out but not yet answered; the 33rd makes 33, which is over 32, and
    // retires the connection.
    if (++pendingRequests_ > kMaxAwaiting) {
      retire();
      return;
    }
    // The test shows an invalid byte arriving as U+FFFD, while a carriage return and an empty line
    // pass unchanged.
    callbacks_.onLine(*this, velto::utf8::lenient(std::string_view(input_.data() + lineStart, length)));
    // onLine may have closed or retired the connection, and then input_ must be left alone.
    if (closed_ || finishingLine_) return;
    lineStart = newline + 1;
    scan = lineStart;
    tookLine = true;
  }
  if (lineStart > 0) input_.erase(0, lineStart);
  if (input_.size() > kMaxUnfinished) {
    retire();
    return;
  }
  // A finished line or an empty buffer cancels the timer, and a leftover partial line starts one
  // only if none is running. Bytes that finish no line therefore don't extend the 30 s, while
  // finishing a line restarts it.
  if (tookLine || input_.empty()) {
    cancelDeadline();
    if (input_.empty()) return;
  }
  if (!deadline_) setDeadline(kUnfinishedTimeout, true);
}

// A queued block can't be withdrawn, so a shared flag marks it stale. The unfinished-line timer
// retires only if a partial line is still waiting, while the grace timer always closes.
void ControlConnection::setDeadline(std::chrono::nanoseconds delay, bool retireWhenUnfinished) {
  cancelDeadline();
  auto live = std::make_shared<bool>(true);
  deadline_ = live;
  std::weak_ptr<ControlConnection> weak = weak_from_this();
  queue_.after(delay, [weak, live, retireWhenUnfinished] {
    if (!*live) return;
    auto self = weak.lock();
    if (!self) return;
    self->deadline_.reset();
    if (retireWhenUnfinished) {
      if (!self->closed_ && !self->input_.empty()) self->retire();
    } else {
      self->close();
    }
  });
}

void ControlConnection::cancelDeadline() {
  if (deadline_) *deadline_ = false;
  deadline_.reset();
}

void ControlConnection::reportWritten(std::vector<int64_t> tickets) {
  if (!tickets.empty()) callbacks_.onWritten(tickets);
}

// When no more output is taken, a positive ticket is reported at once so it isn't lost. Every
// reply, even a failed one, lowers the awaiting count.
void ControlConnection::reply(std::string data, int64_t ticket) {
  if (closed_ || finishingLine_) {
    if (ticket > 0) callbacks_.onWritten({ticket});
    return;
  }
  if (pendingRequests_ > 0) --pendingRequests_;
  if (!output_.addKept(ControlOutput::fittedReply(std::move(data)), ControlOutput::Kind::reply, ticket)) {
    if (ticket > 0) callbacks_.onWritten({ticket});
    retire();
    return;
  }
  if (!writeArmed_) flush();
}

// Unlike reply, send is refused while draining, and a line that couldn't be queued retires the
// connection.
bool ControlConnection::send(std::string data) {
  if (closed_ || finishingLine_ || draining_) return false;
  if (data.size() > kMaxLineBytes) return false;
  if (!output_.addKept(std::move(data), ControlOutput::Kind::kept, 0)) {
    retire();
    return false;
  }
  if (!writeArmed_) flush();
  return true;
}

void ControlConnection::event(std::string data) {
  if (closed_ || finishingLine_ || draining_) return;
  output_.addEvent(std::move(data));
  if (!writeArmed_) flush();
}

// The loop goes on while each write completes a line. closed_ is checked again after every
// callback, since mayWrite and onWritten may close the connection. mayWrite is skipped while
// finishing a line, so the head line still goes out.
void ControlConnection::flush() {
  auto keep = shared_from_this();
  ControlOutput::WriteResult result;
  while (true) {
    if (closed_) return;
    if (!finishingLine_ && !callbacks_.mayWrite(*this)) return;
    if (closed_) return;
    result = output_.write(fd_, true);
    reportWritten(output_.takeFinished());
    if (closed_) return;
    if (result != ControlOutput::WriteResult::wroteLine) break;
  }
  switch (result) {
    case ControlOutput::WriteResult::wouldBlock:
      armWrite();
      return;
    case ControlOutput::WriteResult::broken:
      close();
      return;
    // Once output is empty a retiring connection is done, and a draining one closes if no request
    // awaits a reply. The write source is suspended so it doesn't keep firing on a writable
    // socket.
    case ControlOutput::WriteResult::emptied:
      if (finishingLine_) {
        close();
        return;
      }
      if (writeArmed_) {
        writeArmed_ = false;
        writeSource_.suspend();
      }
      if (draining_ && !closed_ && output_.empty() && pendingRequests_ == 0) close();
      return;
    case ControlOutput::WriteResult::wroteLine:
      return;
  }
}

// The write source is created once and then only resumed and suspended.
void ControlConnection::armWrite() {
  if (writeArmed_) return;
  writeArmed_ = true;
  if (writeSource_) {
    writeSource_.resume();
    return;
  }
  std::weak_ptr<ControlConnection> weak = weak_from_this();
  writeSource_ = dispatch::Source::write(fd_, queue_, [weak] {
    if (auto self = weak.lock()) self->flush();
  });
  adopt(writeSource_);
}

// onPeerFinished runs first and may end the connection. No more input can come, so reading is
// suspended and the partial line dropped. The 5 s grace timer then closes it unless pending
// replies go out sooner.
void ControlConnection::drainAfterPeerClosed() {
  auto keep = shared_from_this();
  draining_ = true;
  callbacks_.onPeerFinished(*this);
  if (closed_ || finishingLine_) return;
  output_.keepOnlyReplies();
  if (readSource_ && !readSuspended_) {
    readSuspended_ = true;
    readSource_.suspend();
  }
  input_.clear();
  setDeadline(kGrace, false);
  if (output_.empty() && pendingRequests_ == 0) close();
}

// A suspended source is resumed before it is cancelled, keeping suspend and resume balanced.
void ControlConnection::stopReading() {
  if (!readSource_) return;
  dispatch::Source source = readSource_;
  readSource_ = dispatch::Source();
  if (readSuspended_) {
    readSuspended_ = false;
    source.resume();
  }
  source.cancel();
}

// With nothing partly written there is nothing to finish, so the connection closes at once.
// Otherwise only the head line stays, and the tickets dropped with the rest are reported now.
// onClose is announced now, before the line ends.
void ControlConnection::retire() {
  if (closed_ || finishingLine_) return;
  auto keep = shared_from_this();
  if (!output_.headPartlyWritten()) {
    close();
    return;
  }
  finishingLine_ = true;
  cancelDeadline();
  input_.clear();
  reportWritten(output_.keepOnlyHead());
  if (!announced_) {
    announced_ = true;
    callbacks_.onClose(*this);
  }
  // Beyond 16 retiring connections the oldest is closed. The lock is released first because close
  // takes it to remove itself. A connection of another queue is removed here and closed on its own
  // queue.
  std::shared_ptr<ControlConnection> pushedOff;
  {
    Retiring& r = retiring();
    std::lock_guard guard(r.lock);
    r.list.push_back(keep);
    if (r.list.size() > kMaxRetiring) pushedOff = r.list.front();
  }
  if (pushedOff) {
    if (pushedOff->queue_.isCurrent()) {
      pushedOff->close();
    } else {
      // It belongs to another queue; it goes from the list now and closes there.
      {
        Retiring& r = retiring();
        std::lock_guard guard(r.lock);
        if (!r.list.empty() && r.list.front() == pushedOff) r.list.pop_front();
      }
      pushedOff->queue_.async([pushedOff] { pushedOff->close(); });
    }
  }
  if (closed_) return;
  // The head line gets 5 s to finish, and reading stops at once.
  setDeadline(kGrace, false);
  flush();
  if (!closed_) stopReading();
}

// Safe to call again. The write source is resumed if suspended before it is cancelled. Every
// finished and waiting ticket is reported after onClose, and the connection leaves the retiring
// list so nothing keeps it alive.
void ControlConnection::close() {
  if (closed_) return;
  auto keep = shared_from_this();
  closed_ = true;
  cancelDeadline();
  if (writeSource_) {
    dispatch::Source source = writeSource_;
    writeSource_ = dispatch::Source();
    if (!writeArmed_) source.resume();
    writeArmed_ = false;
    source.cancel();
  }
  stopReading();
  std::vector<int64_t> tickets = output_.takeFinished();
  for (int64_t t : output_.waitingTickets()) tickets.push_back(t);
  output_.reset();
  input_.clear();
  if (!announced_) {
    announced_ = true;
    callbacks_.onClose(*this);
  }
  reportWritten(std::move(tickets));
  {
    Retiring& r = retiring();
    std::lock_guard guard(r.lock);
    for (auto it = r.list.begin(); it != r.list.end(); ++it) {
      if (it->get() == this) {
        r.list.erase(it);
        break;
      }
    }
  }
  // A connection never opened closes its descriptor here; otherwise the last source does.
  if (openSources_ == 0 && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace control
