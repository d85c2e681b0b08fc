// The processes of one plug-in run: the stateless process-table questions (read from /proc) and
// PluginFamily, which keeps the run's family (its child and, transitively, every process whose
// parent or process group is already in it) so that a stop, a memory kill or the run's end can
// signal all of it. Processes are known by pid and start time, so a reused pid is never signalled.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/foundation/dispatch.h"

namespace plugins {

struct PluginProcessMember {
  pid_t pid = 0;
  uint64_t started = 0;  // microseconds since 1970
  auto operator<=>(const PluginProcessMember&) const = default;
};

namespace PluginProcessTree {

struct Entry {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgid = 0;
  uint64_t started = 0;
};

// The process's parent, group and start time (microseconds since 1970, from its start since
// boot and the boot time of /proc/stat); none when it isn't there or its stat can't be read.
std::optional<Entry> entry(pid_t pid);
// When the machine started, microseconds since 1970; 0 when /proc/stat doesn't tell.
uint64_t bootMicroseconds();
std::vector<Entry> table();
// 0, 1 and the browser itself are never members, never followed and never signalled.
bool excluded(pid_t pid);
std::set<PluginProcessMember> family(pid_t root);
// For a child of the browser: true once it exited and waits to be reaped, false while it runs,
// nothing when it can't be asked (no longer a child).
std::optional<bool> ownership(pid_t pid);
std::set<PluginProcessMember> withDescendants(const std::set<PluginProcessMember>& members);
void signal(const std::set<PluginProcessMember>& members, int signo);
// Resident memory of one process in bytes, from /proc; nothing when it can't be read.
std::optional<uint64_t> footprint(pid_t pid);

}  // namespace PluginProcessTree

class PluginFamily : public std::enable_shared_from_this<PluginFamily> {
 public:
  static std::shared_ptr<PluginFamily> make(pid_t root, dispatch::Queue queue, std::chrono::milliseconds interval);
  // Samples now and then at every interval, on the queue, until cancelled.
  void start();
  void sample();
  // Samples, then signals the live members and their descendants; with group also the root's group.
  void signal(int signo, bool group);
  void cancel();
  const std::set<PluginProcessMember>& members() const { return members_; }

 private:
  PluginFamily(pid_t root, dispatch::Queue queue, std::chrono::milliseconds interval)
      : root_(root), queue_(std::move(queue)), interval_(interval) {}
  void tick();

  pid_t root_;
  dispatch::Queue queue_;
  std::chrono::milliseconds interval_;
  std::set<PluginProcessMember> members_;
  bool running_ = false;
};

}  // namespace plugins
