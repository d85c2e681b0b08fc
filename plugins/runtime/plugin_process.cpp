// Supervision of one run: its line connection, exit and memory watches, family and log.
#include "plugins/runtime/plugin_process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/foundation/clock.h"
#include "plugins/runtime/plugin_page_messages.h"
#include "plugins/runtime/plugin_process_tree.h"
#include "shell/control/control_connection.h"

namespace plugins {

namespace {

constexpr std::chrono::seconds kMemoryInterval{10};
constexpr std::chrono::seconds kFamilyInterval{1};

}  // namespace

PluginProcess::PluginProcess(std::string name, int64_t run, pid_t pid, dispatch::Queue queue, uint64_t memoryLimit,
                             const Spec& spec, int log)
    : name_(std::move(name)),
      run_(run),
      pid_(pid),
      queue_(std::move(queue)),
      memoryLimit_(memoryLimit),
      approved_(spec.approved),
      hasPage_(spec.hasPage),
      launch_(spec.launch),
      log_(log) {}

PluginProcess::~PluginProcess() {
  if (log_ >= 0) ::close(log_);
  if (exitDescriptor_ >= 0) ::close(exitDescriptor_);
}

void PluginProcess::watch(int channel, LineHandler onLine, ExitHandler onExit) {
  onExit_ = std::move(onExit);
  std::weak_ptr<PluginProcess> weak = weak_from_this();
  control::ControlConnection::Callbacks callbacks;
  callbacks.onLine = [weak, onLine](control::ControlConnection& connection, std::string line) {
    auto self = weak.lock();
    if (!self) return;
    auto reply = PluginPageMessages::answer(line, self->hasPage_, [weak](const PagePost& post) {
      auto run = weak.lock();
      if (!run || !run->onPagePost) return std::optional<std::string>();
      return run->onPagePost(*run, post);
    });
    if (reply) {
      connection.reply(std::move(*reply), 0);
      return;
    }
    if (onLine) onLine(*self, std::move(line));
  };
  callbacks.onClose = [](control::ControlConnection&) {};
  callbacks.onWritten = [](const std::vector<int64_t>&) {};
  callbacks.onPeerFinished = [](control::ControlConnection&) {};
  callbacks.mayWrite = [](control::ControlConnection&) { return true; };
  connection_ = control::ControlConnection::make(run_, channel, queue_, std::move(callbacks));
  connection_->open();

  // A pidfd turns readable when the child ends; the reap itself stays ours, so the child's group
  // can still be signalled while it is an unreaped child.
  exitDescriptor_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (exitDescriptor_ >= 0) {
    exitSource_ = dispatch::Source::read(exitDescriptor_, queue_, [weak] {
      if (auto self = weak.lock()) self->reap();
    });
  } else {
    // No pidfd: the memory watch's turns ask as well.
  }
  armMemoryTimer();
  family_ = PluginFamily::make(pid_, queue_, kFamilyInterval);
  family_->start();
  queue_.async([weak] {
    if (auto self = weak.lock()) self->reap();
  });
}

void PluginProcess::armMemoryTimer() {
  if (!memoryTimer_) memoryTimer_ = std::make_shared<bool>(true);
  std::shared_ptr<bool> armed = memoryTimer_;
  std::weak_ptr<PluginProcess> weak = weak_from_this();
  queue_.after(kMemoryInterval, [weak, armed] {
    auto self = weak.lock();
    if (!self || !*armed) return;
    self->checkMemory();
    if (self->exitDescriptor_ < 0) self->reap();
    if (*armed) self->armMemoryTimer();
  });
}

void PluginProcess::signalFamily(int signo) {
  // The group is signalled only while the child is our unreaped child, so a reused group id is
  // never hit; otherwise only the members known by pid and start time.
  bool group = !reaped_ && PluginProcessTree::ownership(pid_).has_value();
  if (signo == SIGTERM && family_) {
    // The child is the launcher, which would die of the request at once and take the plug-in
    // with it; the plug-in's own processes get it, and the launcher ends when they have.
    family_->sample();
    auto members = PluginProcessTree::withDescendants(family_->members());
    std::erase_if(members, [this](const PluginProcessMember& m) { return m.pid == pid_; });
    PluginProcessTree::signal(members, signo);
    return;
  }
  if (family_) {
    family_->signal(signo, group);
  } else if (group) {
    ::kill(-pid_, signo);
  }
}

void PluginProcess::reap() {
  if (reaped_) return;
  auto owned = PluginProcessTree::ownership(pid_);
  if (!owned) {
    exited_ = true;
    reaped_ = true;
    if (family_) {
      family_->sample();
      PluginProcessTree::signal(PluginProcessTree::withDescendants(family_->members()), SIGKILL);
    }
    cleanUp();
    if (onExit_) onExit_(*this, std::nullopt, std::nullopt, overMemory_);
    return;
  }
  if (!*owned) return;
  exited_ = true;
  signalFamily(SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  cleanUp();
  std::optional<int> exitStatus, signal;
  int low = status & 0x7f;
  if (low == 0 || low == 0x7f)
    exitStatus = (status >> 8) & 0xff;
  else
    signal = low;
  if (onExit_) onExit_(*this, exitStatus, signal, overMemory_);
}

void PluginProcess::checkMemory() {
  if (exited_) return;
  struct stat st;
  if (log_ >= 0 && ::fstat(log_, &st) == 0 && st.st_size > kLogTruncateSize) (void)::ftruncate(log_, 0);
  // The child is the launcher; the plug-in's memory is that of the whole family it runs.
  std::optional<uint64_t> total = PluginProcessTree::footprint(pid_);
  if (!total) return;
  if (family_)
    for (const auto& m : family_->members())
      if (m.pid != pid_)
        if (auto f = PluginProcessTree::footprint(m.pid)) *total += *f;
  if (*total > memoryLimit_) {
    overMemory_ = true;
    signalFamily(SIGKILL);
  }
}

void PluginProcess::closeConnection() {
  if (connection_) {
    connection_->close();
    connection_.reset();
  }
}

void PluginProcess::cleanUp() {
  if (exitSource_) {
    exitSource_.cancel();
    exitSource_ = {};
  }
  if (memoryTimer_) {
    *memoryTimer_ = false;
    memoryTimer_.reset();
  }
  if (family_) family_->cancel();
  if (killTimer_) {
    *killTimer_ = false;
    killTimer_.reset();
  }
  closeConnection();
  if (log_ >= 0) {
    ::close(log_);
    log_ = -1;
  }
  auto waiters = std::move(stopWaiters_);
  stopWaiters_.clear();
  for (auto& w : waiters) w();
}

void PluginProcess::stop(int64_t graceMs, std::function<void()> done) {
  if (exited_) {
    if (done) done();
    return;
  }
  if (done) stopWaiters_.push_back(std::move(done));
  if (family_) family_->sample();
  closeConnection();
  signalFamily(SIGTERM);
  if (killTimer_) return;
  auto armed = std::make_shared<bool>(true);
  killTimer_ = armed;
  std::weak_ptr<PluginProcess> weak = weak_from_this();
  queue_.after(std::chrono::milliseconds(std::max<int64_t>(graceMs, 0)), [weak, armed] {
    auto self = weak.lock();
    if (!self || !*armed || self->exited_) return;
    self->signalFamily(SIGKILL);
  });
}

void PluginProcess::terminateForQuit(std::chrono::duration<double> within) {
  if (exited_) return;
  // Runs ended all at once report no exit; their waiting stops still complete (below), so the
  // plug-in's operation queue is released.
  onExit_ = nullptr;
  auto waiters = std::move(stopWaiters_);
  stopWaiters_.clear();
  struct RunAtEnd {
    std::vector<std::function<void()>>& waiters;
    ~RunAtEnd() {
      for (auto& w : waiters) w();
    }
  } runAtEnd{waiters};
  if (family_) family_->sample();
  closeConnection();
  signalFamily(SIGTERM);
  // At quit the real clock counts: the app is on its way out.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(within);
  for (;;) {
    if (reaped_) break;
    auto owned = PluginProcessTree::ownership(pid_);
    if (!owned || *owned) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      signalFamily(SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  exited_ = true;
  signalFamily(SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, WNOHANG);
  reaped_ = true;
}

}  // namespace plugins
