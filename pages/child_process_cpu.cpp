/*
 * Measures the processor time of a parent's renderer children from a /proc-style tree. children
 * scans the tree for numeric entries whose stat names the parent, up to childLimit of them. read
 * then opens each child's folder once and reads its stat. It decides whether the child is a
 * renderer, from a cache keyed by id and start time or else from its cmdline, and reads stat
 * again, keeping the child only if its parent and start time held. After each full pass the cache
 * is replaced by what that pass saw. sample runs read on one serial queue, so samples taken
 * through it never overlap on that cache.
 */
#include "pages/child_process_cpu.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <vector>

#include "base/files.h"
#include "platform/foundation/dispatch.h"

namespace pages::ChildProcessCpu {

namespace {

// A renderer answer tied to the start time it was found for, so a reused id is never given the old
// process's answer.
struct Known {
  uint64_t started;
  bool renderer;
};

// The stat fields in use; the tick counts and start time are in clock ticks.
struct Stat {
  int parent;
  uint64_t userTicks, systemTicks, started;
};

// The fields of /proc/<pid>/stat after the command name, which may hold spaces and parentheses:
// everything after its last ')' is space-separated.
std::optional<Stat> readStat(int folder) {
  auto read = velto::files::readBoundedAt(folder, "stat", 4096);
  if (read.status != velto::files::ReadStatus::ok) return std::nullopt;
  // The last ')' ends the command name even when the name holds ')', as in "100 (Velto Helper
  // (Renderer)) S 7 …".
  size_t close = read.contents.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string> fields;
  size_t at = close + 1;
  // Runs of spaces give no empty fields, and at = end + 1 steps over the separator that was found.
  while (at < read.contents.size()) {
    while (at < read.contents.size() && read.contents[at] == ' ') ++at;
    size_t end = read.contents.find_first_of(" \n", at);
    if (end == std::string::npos) end = read.contents.size();
    if (end > at) fields.push_back(read.contents.substr(at, end - at));
    at = end + 1;
  }
  // fields[0] is the state (field 3); ppid is field 4, utime 14, stime 15, starttime 22.
  if (fields.size() < 20) return std::nullopt;
  try {
    // stoi and stoull throw on text that isn't a number or is out of range, and that stat is
    // treated as unreadable.
    return Stat{std::stoi(fields[1]), std::stoull(fields[11]), std::stoull(fields[12]), std::stoull(fields[19])};
  } catch (...) {
    return std::nullopt;
  }
}

// An unreadable cmdline, up to 256 KiB, counts as no renderer.
bool rendererAt(int folder) {
  auto read = velto::files::readBoundedAt(folder, "cmdline", 256 * 1024);
  if (read.status != velto::files::ReadStatus::ok) return false;
  return isRendererCommandLine(std::move(read.contents));
}

// The ids under the /proc tree whose parent is `parent`, in directory order.
std::vector<int> children(const std::string& procRoot, int parent) {
  std::vector<int> out;
  DIR* dir = opendir(procRoot.c_str());
  if (!dir) return out;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Only whole positive numbers name processes: "self" leaves end at 's' and is skipped, as are
    // "." and "..".
    if (!end || *end || pid <= 0 || pid > INT32_MAX) continue;
    // O_NOFOLLOW with O_DIRECTORY refuses a symbolic link standing where a process folder would
    // be.
    int folder = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (folder < 0) continue;
    auto stat = readStat(folder);
    close(folder);
    if (stat && stat->parent == parent) out.push_back(int(pid));
    // Checked after adding, so at most childLimit ids come back; with 1030 matching children, 1024
    // are returned.
    if (out.size() >= childLimit) break;
  }
  closedir(dir);
  return out;
}

// Allocated once and never deleted, so the map lasts as long as the program.
std::map<int, Known>& cache() {
  static auto* known = new std::map<int, Known>();
  return *known;
}

// Milliseconds per clock tick: at 100 ticks a second this is 10; when sysconf gives no positive
// rate, 10 is assumed.
double tickMs() {
  static const double ms = [] {
    long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 ? 1000.0 / double(ticks) : 10.0;
  }();
  return ms;
}

}  // namespace

// The argument list is taken by value because its NULs become spaces, so each argument after the
// first starts with a space. " --type=renderer" then matches only a switch of its own, not
// "helper--type=renderer".
bool isRendererCommandLine(std::string commandLine) {
  for (char& c : commandLine)
    if (c == '\0') c = ' ';
  return commandLine.find(" --type=renderer") != std::string::npos &&
         commandLine.find(" --extension-process") == std::string::npos;
}

velto::Value::Array read(const std::string& procRoot, int parent) {
  velto::Value::Array out;
  std::vector<int> ids = children(procRoot, parent);
  // With no children, or when the root can't be opened, the cache is left as it was.
  if (ids.empty()) return out;
  // Holds only the children that pass this sample's checks, whether or not they are renderers.
  std::map<int, Known> fresh;
  int root = open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return out;
  for (int pid : ids) {
    // The folder descriptor keeps naming this process: once it ends, reads through it fail
    // rather than reach a process that took its id.
    int folder = openat(root, std::to_string(pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (folder < 0) continue;
    auto first = readStat(folder);
    if (!first) {
      close(folder);
      continue;
    }
    auto known = cache().find(pid);
    // A cached answer is used only when the start time matches; otherwise the command line is read
    // through the same folder.
    bool renderer = known != cache().end() && known->second.started == first->started ? known->second.renderer
                                                                                        : rendererAt(folder);
    auto again = readStat(folder);
    close(folder);
    // A child whose stat can no longer be read, or whose parent or start time changed since the
    // first read, is dropped from this sample.
    if (!again || again->parent != parent || again->started != first->started) continue;
    // Non-renderers are cached too, so their command lines aren't read again next time.
    fresh[pid] = Known{first->started, renderer};
    if (!renderer) continue;
    // cpuMs is (user + system) ticks × tickMs: 150 + 50 ticks at 100 ticks a second gives 2000.
    out.push_back(velto::Value::object({{"pid", int64_t(pid)},
                                        {"started", double(first->started)},
                                        {"cpuMs", double(first->userTicks + first->systemTicks) * tickMs()}}));
  }
  close(root);
  // Replacing the cache drops the entries of children that weren't seen this time.
  cache() = std::move(fresh);
  return out;
}

void sample(std::function<void(velto::Value::Array)> completion) {
  // The queue is created on the first call and shared by every later sample.
  static const dispatch::Queue queue = dispatch::Queue::serial("velto.child-process-cpu");
  queue.async([completion = std::move(completion)] {
    velto::Value::Array list = read("/proc", int(getpid()));
    // An empty completion drops the list.
    if (completion) completion(std::move(list));
  });
}

}  // namespace pages::ChildProcessCpu
