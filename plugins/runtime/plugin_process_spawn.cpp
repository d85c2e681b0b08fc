// From a start request to a confined, running child: the launch plan, the environment, the
// channel and log descriptors, and the launcher's command line.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "platform/foundation/bundle.h"
#include "platform/sandbox/bwrap_launcher.h"
#include "plugins/runtime/plugin_process.h"
#include "plugins/store/plugin_files.h"
#include "plugins/store/plugins_host.h"

namespace plugins {

namespace {

std::string systemError(int error) { return std::strerror(error); }

// Resolves links and relative parts; nothing when the path doesn't exist or can't be resolved.
std::optional<std::string> realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

// Descriptors handed to the child are first moved above the ones it gets, so that placing one
// never overwrites another still to be placed.
int raised(int fd) {
  // Descriptors above 9 are left as they are, and a negative one passes through so the caller's
  // check sees the failure. Otherwise this moves the descriptor to the lowest free one from 10,
  // close-on-exec, and closes the original. If a filter were 3 and the channel 4, placing the
  // channel on 3 would destroy the filter before it reached 4.
  if (fd < 0 || fd >= 10) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

// Every descriptor kept here is closed when spawn returns, on failure and on success, unless
// release marked it -1 first.
struct Opened {
  std::vector<int> fds;
  ~Opened() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  int keep(int fd) {
    fds.push_back(fd);
    return fd;
  }
  void release(int fd) {
    for (int& f : fds)
      if (f == fd) f = -1;
  }
};

// The user's home with its links resolved, as the confinement names it.
std::string resolvedHome() {
  std::string path = homeFolder();
  // Falls back to the unresolved home when it can't be resolved.
  return realPath(path).value_or(path);
}

}  // namespace

std::optional<std::string> PluginProcess::hostBinary() {
  PluginsHost host = PluginsHost::current();
  std::optional<std::string> path;
  // Only in a test instance that provides both hooks; otherwise the helper inside the main bundle
  // is used.
  if (host.testInstance && host.testInstance() && host.testValue) path = host.testValue("pluginHost");
  if (!path) path = foundation::Bundle::main().bundlePath() + "/Contents/Helpers/VeltoPluginHost";
  auto resolved = realPath(*path);
  if (!resolved) return std::nullopt;
  struct stat st;
  // The resolved path must be a regular file that this process may execute; otherwise there is no
  // host.
  if (::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(resolved->c_str(), X_OK) != 0)
    return std::nullopt;
  return resolved;
}

std::variant<PluginProcess::Plan, PluginProcess::Failure> PluginProcess::launchPlan(const Spec& spec,
                                                                                   const OpenedFolder& folder) {
  // Script runs start the host program with --entry and the checked script. launched is what the
  // launcher runs inside the confinement, and program is the host path given to the sandbox.
  if (spec.runtime == "js") {
    if (!spec.entry)
      return Failure{"its entry (none) wasn't found, or isn't a script file inside the plugin's folder"};
    auto entry = PluginFiles::scriptEntry(*spec.entry, folder);
    if (!entry)
      return Failure{"its entry " + *spec.entry + " wasn't found, or isn't a script file inside the plugin's folder"};
    auto host = hostBinary();
    if (!host) return Failure{"Velto's plugin host is missing from the app"};
    return Plan{*host, *host, {"--entry", *entry}};
  }
  if (spec.run.empty()) return Failure{"it names no program"};
  const std::string& first = spec.run.front();
  Plan plan;
  // An absolute path or a bare name is resolved by the sandbox against the folder. A relative path
  // with a slash, such as "bin/tool", must be a local program: it runs as "./bin/tool" from the
  // plug-in folder, which spawn makes the working folder, with program set to "<folder>/bin/tool".
  // An empty first word reads as '\0' and takes the first branch.
  if (first[0] == '/' || first.find('/') == std::string::npos) {
    auto resolved = PluginSandbox::resolvedProgram(first, folder.path);
    if (!resolved) return Failure{first + " wasn't found, or isn't a program file inside the plugin's folder"};
    plan.launched = plan.program = *resolved;
  } else {
    if (!PluginFiles::localProgram(first, folder))
      return Failure{first + " wasn't found, or isn't a program file inside the plugin's folder"};
    plan.launched = "./" + first;
    plan.program = folder.path + "/" + first;
  }
  // The remaining words pass through unchanged as the program's arguments.
  plan.arguments.assign(spec.run.begin() + 1, spec.run.end());
  return plan;
}

std::vector<std::string> PluginProcess::environment(const std::string& name, const OpenedFolder& data, bool network,
                                                    const PluginSandbox::PreparedCertificates& certificates) {
  std::string path;
  // Joined with ':', so {"/usr/bin", "/bin"} gives "/usr/bin:/bin".
  for (const std::string& folder : PluginSandbox::searchPath()) path += (path.empty() ? "" : ":") + folder;
  std::vector<std::string> env = {
      "PATH=" + path,
      "HOME=" + data.path + "/home",
      "TMPDIR=" + data.path + "/tmp/",
      "LANG=en_US.UTF-8",
      "VELTO_PLUGIN_NAME=" + name,
      "VELTO_PLUGIN_FD=3",
      "VELTO_PLUGIN_PROTOCOL=1",
  };
  // Runs without network get only the fixed variables; spawn always passes false for scripts.
  if (!network) return env;
  PluginsHost host = PluginsHost::current();
  PluginSandbox::Environment children = host.childEnvironment ? host.childEnvironment() : PluginSandbox::Environment{};
  auto passed = PluginSandbox::networkEnvironment(children, true);
  env.insert(env.end(), passed.passed.begin(), passed.passed.end());
  if (!passed.withheld.empty()) {
    std::string names;
    // Withheld variables are only named in the log; their values never appear.
    for (const std::string& n : passed.withheld) names += (names.empty() ? "" : ", ") + n;
    velto::log::line("[plugins] ", name + ": " + names + " carries a user name or password, so its helper doesn't get it");
  }
  // The certificates are staged into the data folder, and the variables point at the staged files.
  auto staged = PluginSandbox::stage(certificates, data.fd);
  for (std::string& v : PluginSandbox::certificateVariables(data.path, staged)) env.push_back(std::move(v));
  return env;
}

std::variant<std::shared_ptr<PluginProcess>, PluginProcess::Failure> PluginProcess::spawn(
    const Spec& spec, int64_t run, const PluginFolders& folders, dispatch::Queue queue,
    const PluginSandbox::PreparedCertificates& certificates, LineHandler onLine, ExitHandler onExit) {
  Opened opened;
  auto approved = folders.approvedFolder(spec.name, spec.folderId, spec.approved);
  if (auto* refusal = std::get_if<FolderRefusal>(&approved)) return Failure{refusal->reason};
  OpenedFolder plugin = std::get<OpenedFolder>(approved);
  // Kept at once so that every early return below closes it.
  opened.keep(plugin.fd);
  auto dataFolder = folders.dataFolder(spec.name);
  if (!dataFolder) return Failure{"its data folder couldn't be made"};
  OpenedFolder data = *dataFolder;
  opened.keep(data.fd);
  auto planned = launchPlan(spec, plugin);
  if (auto* failure = std::get_if<Failure>(&planned)) return *failure;
  Plan plan = std::get<Plan>(planned);

  bool script = spec.runtime == "js";
  // A script never gets network, whatever its spec asks.
  bool network = spec.network && !script;
  PluginSandbox sandbox;
  sandbox.home = resolvedHome();
  sandbox.appData = realPath(folders.appData).value_or(folders.appData);
  sandbox.configFolder = realPath(folders.config).value_or(folders.config);
  sandbox.pluginFolder = plugin.path;
  sandbox.pluginData = data.path;
  sandbox.program = plan.program;
  sandbox.network = network;
  sandbox.kind = script ? PluginSandbox::Kind::script : PluginSandbox::Kind::program;
  if (auto copy = folders.officialCopy(spec.name, spec.folderId, PluginFolders::officialPin(), false))
    sandbox.officialCopy = realPath(copy->path);
  // Linux has no selected developer-tools folder to open to programs.

  std::string launcher = sandbox::launcherPath();
  if (launcher.empty()) return Failure{"its sandbox couldn't be set up (bwrap isn't installed)"};
  // Raised above 9 before it is placed on 4. A failed descriptor stays negative and is refused
  // just below.
  int filter = raised(sandbox::seccompDescriptor(sandbox.seccompProgram()));
  if (filter < 0) return Failure{"its sandbox couldn't be set up"};
  opened.keep(filter);
  std::vector<std::string> sandboxArguments;
  try {
    // The 4 matches the descriptor the filter is placed on below. A refusal becomes the run's
    // failure sentence.
    sandboxArguments = sandbox.arguments(4);
  } catch (const PluginSandbox::Refusal& refusal) {
    return Failure{refusal.sentence};
  }

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return Failure{"no channel (" + systemError(errno) + ")"};
  int browserEnd = opened.keep(pair[0]);
  // Both ends are close-on-exec; dup2 clears that flag on the child's copy at 3, so the channel
  // survives the exec only there.
  int childEnd = opened.keep(raised(pair[1]));
  ::fcntl(browserEnd, F_SETFL, ::fcntl(browserEnd, F_GETFL) | O_NONBLOCK);
  int log = PluginFiles::openLog(data);
  if (log < 0) return Failure{"its log couldn't be opened (" + systemError(errno) + ")"};
  log = opened.keep(raised(log));

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int rc = ::posix_spawn_file_actions_init(&actions);
  if (rc != 0) return Failure{"it couldn't be set up to start (" + systemError(rc) + ")"};
  rc = ::posix_spawnattr_init(&attributes);
  if (rc != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return Failure{"it couldn't be set up to start (" + systemError(rc) + ")"};
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Keeps only the first error, so every action is still queued; one check after them reports it.
  int first = 0;
  auto check = [&first](int r) {
    if (first == 0 && r != 0) first = r;
  };
  // The working folder first: the folder's descriptor may be one of those placed below.
  check(::posix_spawn_file_actions_addfchdir_np(&actions, plugin.fd));
  // The child reads nothing from the browser: its input is /dev/null, and 1 and 2 both go to the
  // log.
  check(::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0));
  check(::posix_spawn_file_actions_adddup2(&actions, log, 1));
  check(::posix_spawn_file_actions_adddup2(&actions, log, 2));
  check(::posix_spawn_file_actions_adddup2(&actions, childEnd, 3));
  check(::posix_spawn_file_actions_adddup2(&actions, filter, 4));
  // Nothing else of the browser's reaches the launcher; it closes the filter's descriptor itself.
  check(::posix_spawn_file_actions_addclosefrom_np(&actions, 5));
  check(::posix_spawnattr_setsigmask(&attributes, &none));
  check(::posix_spawnattr_setsigdefault(&attributes, &all));
  // Group 0 puts the child in a new group whose id is its own pid, which lets PluginFamily signal
  // -pid.
  check(::posix_spawnattr_setpgroup(&attributes, 0));
  // Without these flags the group, default signals and mask set above would be ignored.
  check(::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  if (first != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    return Failure{"it couldn't be set up to start (" + systemError(first) + ")"};
  }

  // Order: launcher, sandbox arguments, launched program, then the program's arguments.
  std::vector<std::string> args = {launcher};
  args.insert(args.end(), sandboxArguments.begin(), sandboxArguments.end());
  args.push_back(plan.launched);
  args.insert(args.end(), plan.arguments.begin(), plan.arguments.end());
  std::vector<std::string> env = environment(spec.name, data, network, certificates);
  std::vector<char*> argv, envp;
  // The pointers point into args and env, which stay unchanged until posix_spawn returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, launcher.c_str(), &actions, &attributes, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  // On failure Opened still owns and closes every descriptor, including the log and the browser's
  // end.
  if (rc != 0) return Failure{"it couldn't start (" + systemError(rc) + ")"};

  // Zero or negative means 64 MB, and anything under 64 is raised to it: 200 gives 209715200
  // bytes, and 10 gives 67108864.
  uint64_t limit = std::max<uint64_t>(spec.memoryMB > 0 ? static_cast<uint64_t>(spec.memoryMB) : 0, kMinimumMemoryMB) *
                   1048576;
  auto process = std::shared_ptr<PluginProcess>(new PluginProcess(spec.name, run, pid, queue, limit, spec, log));
  // Released only after the process exists, so Opened doesn't close them; the process keeps the
  // log, and watch takes the browser's end.
  opened.release(log);
  opened.release(browserEnd);
  process->watch(browserEnd, std::move(onLine), std::move(onExit));
  return process;
}

}  // namespace plugins
