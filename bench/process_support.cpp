/*
 * Spawns benchmark programs as child processes and talks to them over descriptors. start sends
 * stdin and stderr to /dev/null, stdout to a pipe and, on request, one end of a socket pair to
 * descriptor 3, then returns a Child holding the parent's ends. readLine and writeAll move lines
 * over those descriptors, and readLine keeps bytes read past a line feed in Child::buffered for
 * the next call. stop kills and reaps the child, closes its descriptors and resets the Child.
 */
#include "bench/process_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace velto_bench {

Child start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& folder,
            bool channel) {
  Child child;
  int out[2];
  // If the pipe or socket pair cannot be made, the Child comes back with pid -1 and no
  // descriptors.
  if (::pipe2(out, O_CLOEXEC) != 0) return child;
  int pair[2] = {-1, -1};
  if (channel && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child before exec. They open stdin and stderr on /dev/null and put the
  // pipe's write end on stdout.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The dup2 copy does not inherit close-on-exec, so the socket end survives exec as descriptor 3
  // while the O_CLOEXEC originals close.
  if (channel) posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // The environment is built from scratch: a fixed PATH, HOME set to the folder, DISPLAY passed on
  // if set, and the caller's entries last.
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + folder, "LANG=C.UTF-8"};
  if (const char* display = std::getenv("DISPLAY")) environment.push_back(std::string("DISPLAY=") + display);
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Even when the spawn fails, the parent's ends are still returned, so stop can close them.
  if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  child.out = out[0];
  if (channel) {
    ::close(pair[1]);
    child.channel = pair[0];
  }
  return child;
}

std::string readLine(Child& child, int fd, bool& ok) {
  ok = false;
  for (;;) {
    // Lines already buffered are returned before the descriptor is read again. For example,
    // buffered "a\nb" yields "a" and keeps "b".
    size_t feed = child.buffered.find('\n');
    if (feed != std::string::npos) {
      std::string line = child.buffered.substr(0, feed);
      child.buffered.erase(0, feed + 1);
      ok = true;
      return line;
    }
    struct pollfd wait = {fd, POLLIN, 0};
    // Each wait allows up to 30 000 ms. A timeout or error returns empty with ok false, and EINTR
    // retries.
    int rc = ::poll(&wait, 1, 30'000);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return {};
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    child.buffered.append(chunk, static_cast<size_t>(n));
  }
}

bool writeAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    // Partial sends loop on the remaining bytes.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void stop(Child& child) {
  if (child.pid > 0) {
    ::kill(child.pid, SIGKILL);
    int status;
    // Waiting after SIGKILL reaps the child, and EINTR repeats the wait.
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (child.channel >= 0) ::close(child.channel);
  if (child.out >= 0) ::close(child.out);
  // Resetting to the defaults makes a second stop do nothing.
  child = Child();
}

std::string scratchFolder() {
  std::string pattern = "/tmp/velto-bench-XXXXXX";
  // mkdtemp fills in the X's of the string in place, and the program aborts if no folder could be
  // made.
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

}  // namespace velto_bench
