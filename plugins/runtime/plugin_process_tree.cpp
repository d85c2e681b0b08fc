/*
 * Builds a view of running processes from /proc (pid, parent, process group and start time) and
 * uses it to find, sample and signal the processes of one plug-in run. grow widens a set of pids
 * to every process whose parent or group is already in it; family seeds that from a root, and
 * withDescendants seeds it from remembered members whose start time still matches. PluginFamily
 * keeps those members between samples, so a process that moves away from the root stays known.
 * start samples once and then re-samples at each interval on the queue until cancel. Before each
 * kill, signal rechecks the start time.
 */
#include "plugins/runtime/plugin_process_tree.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "base/files.h"

namespace plugins {

namespace {

// Repeats whole passes until one adds nothing, so table order doesn't matter: with root 100 and
// the table [102 (parent 101), 101 (parent 100)], pass one adds 101, pass two adds 102, and pass
// three ends. Excluded pids are never added, so they never link others in.
std::set<pid_t> grow(const std::vector<PluginProcessTree::Entry>& table, std::set<pid_t> found) {
  for (bool added = true; added;) {
    added = false;
    for (const auto& e : table) {
      if (found.count(e.pid) || PluginProcessTree::excluded(e.pid)) continue;
      if (found.count(e.ppid) || found.count(e.pgid)) {
        found.insert(e.pid);
        added = true;
      }
    }
  }
  return found;
}

}  // namespace

namespace PluginProcessTree {

// Negative and zero pids are excluded too, so a failed or empty pid is never followed or
// signalled.
bool excluded(pid_t pid) { return pid <= 1 || pid == ::getpid(); }

uint64_t bootMicroseconds() {
  // Read once and cached in a static; btime is in seconds, and the 7 skips "\nbtime ".
  static const uint64_t boot = [] {
    auto read = velto::files::readBounded("/proc/stat", 1 << 20);
    if (read.status != velto::files::ReadStatus::ok) return uint64_t{0};
    size_t at = read.contents.find("\nbtime ");
    if (at == std::string::npos) return uint64_t{0};
    return static_cast<uint64_t>(std::strtoull(read.contents.c_str() + at + 7, nullptr, 10)) * 1000000;
  }();
  return boot;
}

std::optional<Entry> entry(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  auto read = velto::files::readBounded(path, 8192);
  if (read.status != velto::files::ReadStatus::ok) return std::nullopt;
  // The name in parentheses may hold anything; the fields follow its last ")".
  size_t close = read.contents.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string> fields;
  // The 2 skips ") ", so fields[0] is the state, [1] the parent, [2] the group and [19] the start
  // time in clock ticks since boot.
  size_t at = close + 2;
  while (at < read.contents.size() && fields.size() < 20) {
    size_t end = read.contents.find(' ', at);
    if (end == std::string::npos) end = read.contents.size();
    fields.push_back(read.contents.substr(at, end - at));
    at = end + 1;
  }
  // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime cutime
  // cstime priority nice threads itrealvalue starttime
  if (fields.size() < 20) return std::nullopt;
  static const long ticks = ::sysconf(_SC_CLK_TCK);
  uint64_t start = std::strtoull(fields[19].c_str(), nullptr, 10);
  Entry e;
  e.pid = pid;
  e.ppid = static_cast<pid_t>(std::atoi(fields[1].c_str()));
  e.pgid = static_cast<pid_t>(std::atoi(fields[2].c_str()));
  // With 100 ticks a second and a start of 12345 ticks, this is 123450000 µs after boot; if
  // sysconf fails, 100 is assumed.
  e.started = bootMicroseconds() + start * 1000000 / static_cast<uint64_t>(ticks > 0 ? ticks : 100);
  return e;
}

std::vector<Entry> table() {
  std::vector<Entry> entries;
  DIR* dir = ::opendir("/proc");
  if (!dir) return entries;
  while (struct dirent* d = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(d->d_name, &end, 10);
    // Only all-digit names are processes; a process that vanishes before its stat is read is
    // skipped.
    if (*end != '\0' || pid <= 0) continue;
    if (auto e = entry(static_cast<pid_t>(pid))) entries.push_back(*e);
  }
  ::closedir(dir);
  return entries;
}

std::set<PluginProcessMember> family(pid_t root) {
  auto t = table();
  std::set<pid_t> found = grow(t, {root});
  std::set<PluginProcessMember> members;
  for (const auto& e : t)
    if (found.count(e.pid) && !excluded(e.pid)) members.insert({e.pid, e.started});
  return members;
}

std::optional<bool> ownership(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    info.si_pid = 0;
    // WNOWAIT leaves an exited child unreaped for the real reap; with WNOHANG a running child
    // leaves si_pid at the 0 set just before, giving false. Only EINTR is retried, and any other
    // error gives nothing.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    if (errno != EINTR) return std::nullopt;
  }
  return info.si_pid == pid;
}

std::set<PluginProcessMember> withDescendants(const std::set<PluginProcessMember>& members) {
  auto t = table();
  std::map<pid_t, uint64_t> starts;
  for (const auto& e : t) starts.emplace(e.pid, e.started);
  std::map<pid_t, PluginProcessMember> given;
  std::set<pid_t> found;
  for (const auto& m : members) {
    auto it = starts.find(m.pid);
    // Only members whose pid still has the recorded start time seed the growth, so a reused pid
    // can't pull in a stranger's children.
    if (it != starts.end() && it->second == m.started) {
      given[m.pid] = m;
      found.insert(m.pid);
    }
  }
  found = grow(t, found);
  std::set<PluginProcessMember> result;
  for (const auto& e : t) {
    if (!found.count(e.pid) || excluded(e.pid)) continue;
    auto g = given.find(e.pid);
    result.insert(g != given.end() ? g->second : PluginProcessMember{e.pid, e.started});
  }
  return result;
}

void signal(const std::set<PluginProcessMember>& members, int signo) {
  for (const auto& m : members) {
    if (excluded(m.pid)) continue;
    auto e = entry(m.pid);
    // Rechecked just before the kill, so a member that has exited since the table was read and
    // whose pid was reused isn't hit.
    if (e && e->started == m.started) ::kill(m.pid, signo);
  }
}

std::optional<uint64_t> footprint(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/statm", pid);
  auto read = velto::files::readBounded(path, 4096);
  if (read.status != velto::files::ReadStatus::ok) return std::nullopt;
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(read.contents.c_str(), "%llu %llu", &size, &resident) != 2) return std::nullopt;
  // The second statm field is resident pages: 2560 pages of 4096 bytes give 10485760.
  return static_cast<uint64_t>(resident) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace PluginProcessTree

std::shared_ptr<PluginFamily> PluginFamily::make(pid_t root, dispatch::Queue queue,
                                                 std::chrono::milliseconds interval) {
  return std::shared_ptr<PluginFamily>(new PluginFamily(root, std::move(queue), interval));
}

void PluginFamily::start() {
  // running_ must be set before tick, or the first timer would see it false and stop.
  running_ = true;
  sample();
  tick();
}

void PluginFamily::tick() {
  // A weak pointer, so a pending timer doesn't keep the family alive; after destruction or cancel
  // the chain ends.
  std::weak_ptr<PluginFamily> weak = weak_from_this();
  queue_.after(interval_, [weak] {
    auto self = weak.lock();
    if (!self || !self->running_) return;
    self->sample();
    self->tick();
  });
}

void PluginFamily::sample() {
  std::set<PluginProcessMember> live;
  // Old members still alive with the same start time are kept even when no longer under the root,
  // then the root's current family is added.
  for (const auto& m : members_) {
    auto e = PluginProcessTree::entry(m.pid);
    if (e && e->started == m.started) live.insert(m);
  }
  for (const auto& m : PluginProcessTree::family(root_)) live.insert(m);
  members_ = std::move(live);
}

void PluginFamily::signal(int signo, bool group) {
  sample();
  auto everyone = PluginProcessTree::withDescendants(members_);
  // The group is signalled before the members, so processes that have left the tracked family but
  // stay in the root's group are reached too.
  if (group && !PluginProcessTree::excluded(root_)) ::kill(-root_, signo);
  PluginProcessTree::signal(everyone, signo);
}

// Only stops later samples; a timer already queued sees running_ false and returns.
void PluginFamily::cancel() { running_ = false; }

}  // namespace plugins
