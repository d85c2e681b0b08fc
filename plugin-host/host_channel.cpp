/*
 * Carries newline-ended lines both ways over one descriptor, with two dispatch sources on the
 * given queue. The read source calls receive, which reads until the descriptor is drained and has
 * takeLines hand each complete line to onLine. Any partial line stays in incoming_. send appends
 * to outgoing_ and calls flush at once. The write source is resumed only while the descriptor
 * refuses bytes, so flush runs again as it drains. close cancels both sources, and the null read
 * source is what isClosed reports.
 */
#include "plugin-host/host_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plugin-host/host_globals.h"

namespace velto::pluginhost {

const char* HostChannel::text(SendRefusal refusal) {
  switch (refusal) {
    case SendRefusal::tooLong:
      return "a line to Velto is at most 1 MB";
    case SendRefusal::hasNewline:
      return "a line to Velto can't contain a newline";
    case SendRefusal::backedUp:
      return "Velto isn't reading, so the line was dropped";
    case SendRefusal::closed:
      return "the channel to Velto is closed";
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

std::shared_ptr<HostChannel> HostChannel::make(int fd, dispatch::Queue queue, LineHandler onLine,
                                               CloseHandler onClose) {
  return std::shared_ptr<HostChannel>(new HostChannel(fd, std::move(queue), std::move(onLine), std::move(onClose)));
}

HostChannel::HostChannel(int fd, dispatch::Queue queue, LineHandler onLine, CloseHandler onClose)
    : fd_(fd), queue_(std::move(queue)), onLine_(std::move(onLine)), onClose_(std::move(onClose)) {}

void HostChannel::open() {
  // A second call must not make a second pair of sources.
  if (opened_) return;
  opened_ = true;
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  const int fdFlags = ::fcntl(fd_, F_GETFD);
  if (fdFlags >= 0) ::fcntl(fd_, F_SETFD, fdFlags | FD_CLOEXEC);
  // Linux has no per-socket SO_NOSIGPIPE: writes pass MSG_NOSIGNAL instead, and the program
  // ignores SIGPIPE as well.

  std::weak_ptr<HostChannel> weak = weak_from_this();
  // The sources hold only weak pointers, so they never keep a dropped channel alive.
  readSource_ = dispatch::Source::read(fd_, queue_, [weak] {
    if (auto self = weak.lock()) self->receive();
  });
  writeSource_ = dispatch::Source::write(fd_, queue_, [weak] {
    if (auto self = weak.lock()) self->flush();
  });
  // Nothing is queued yet; a writable socket would otherwise fire flush over and over.
  writeSource_.suspend();
  writeSuspended_ = true;
}

void HostChannel::receive() {
  char chunk[65'536];
  while (!isClosed()) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      // False means the line handler closed the channel, and the sources are already gone.
      if (!takeLines(std::string_view(chunk, static_cast<size_t>(n)))) return;
      // Only the unfinished line is left in incoming_ here, so this bounds a line still waiting
      // for its line feed.
      if (incoming_.size() > maxIncomingLine) {
        HostGlobals::write("[velto] a line from Velto was over 32 MB, so the channel closed");
        close();
        return;
      }
      // A read that didn't fill the chunk took everything there was; asking again now would only
      // answer that nothing is left, and the read source says when more comes.
      if (static_cast<size_t>(n) < sizeof chunk) return;
      continue;
    }
    // The peer closed its end.
    if (n == 0) {
      close();
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    close();
    return;
  }
}

bool HostChannel::takeLines(std::string_view bytes) {
  const char* feed = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
  // A line that spans reads is completed here. It is never empty, because its start is already
  // buffered, so no skip test is needed. Example: "fir" then "st\n\n\nsecond\r\n" gives "first"
  // here, skips the two empty lines below, then gives "second\r".
  if (!incoming_.empty()) {
    // The start of the first line came with an earlier read.
    if (!feed) {
      incoming_.append(bytes);
      return true;
    }
    incoming_.append(bytes.data(), static_cast<size_t>(feed - bytes.data()));
    onLine_(incoming_);
    // incoming_ is left alone once closed; nothing reads it again.
    if (isClosed()) return false;
    incoming_.clear();
    bytes.remove_prefix(static_cast<size_t>(feed - bytes.data()) + 1);
    feed = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
  }
  // Whole lines straight from what was read; empty ones are skipped.
  while (feed) {
    const size_t length = static_cast<size_t>(feed - bytes.data());
    if (length > 0) {
      onLine_(bytes.substr(0, length));
      if (isClosed()) return false;
    }
    bytes.remove_prefix(length + 1);
    feed = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
  }
  incoming_.append(bytes);
  return true;
}

std::optional<HostChannel::SendRefusal> HostChannel::send(std::string_view line) {
  // The refusals are checked in this order, so a closed channel says closed even for an overlong
  // line.
  if (isClosed()) return SendRefusal::closed;
  if (line.size() > maxOutgoingLine) return SendRefusal::tooLong;
  // A carriage return counts as a newline as well.
  if (line.find_first_of("\n\r") != std::string_view::npos) return SendRefusal::hasNewline;
  if (pendingOutput() + line.size() > maxPendingOutput) return SendRefusal::backedUp;
  outgoing_.append(line);
  outgoing_.push_back('\n');
  flush();
  return std::nullopt;
}

void HostChannel::flush() {
  while (!isClosed() && pendingOutput() > 0) {
    const char* data = outgoing_.data() + written_;
    const size_t size = pendingOutput();
    // MSG_NOSIGNAL turns a write to a gone peer into an error instead of SIGPIPE.
    ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    // A pipe or other non-socket descriptor falls back to write.
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, data, size);
    if (n > 0) {
      written_ += static_cast<size_t>(n);
      if (written_ == outgoing_.size()) {
        outgoing_.clear();
        written_ = 0;
      } else if (written_ > outgoing_.size() / 2 && written_ > 65'536) {
        outgoing_.erase(0, written_);
        written_ = 0;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The socket is full, so let the write source call flush when it drains.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (writeSuspended_) {
        writeSuspended_ = false;
        writeSource_.resume();
      }
      return;
    }
    // Zero bytes written or any other error ends the channel.
    close();
    return;
  }
  // Suspending once everything is out stops wakeups on an idle writable socket.
  if (!isClosed() && pendingOutput() == 0 && !writeSuspended_) {
    writeSuspended_ = true;
    writeSource_.suspend();
  }
}

void HostChannel::close() {
  if (isClosed()) return;
  readSource_.cancel();
  // Clearing the read source first makes isClosed true, so a close made from onClose_ returns
  // early.
  readSource_ = dispatch::Source();
  // The write source is resumed first so it is never cancelled and dropped while suspended.
  if (writeSuspended_) {
    writeSuspended_ = false;
    writeSource_.resume();
  }
  writeSource_.cancel();
  writeSource_ = dispatch::Source();
  if (onClose_) onClose_();
}

}  // namespace velto::pluginhost
