// One plug-in run: a child process of the browser, the plug-in host program running a JavaScript
// entry or the plug-in's own program, confined by the launcher. spawn() turns a start request into
// a running child (launch plan, environment, channel on descriptor 3, log on 1 and 2); supervision
// then owns the line connection, the exit and memory watches, the process family and the log,
// reaps the child once and reports its end, stops it with a grace period and ends it at quit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "plugins/runtime/plugin_sandbox.h"
#include "plugins/store/plugin_folders.h"

namespace control {
class ControlConnection;
}

namespace plugins {

class PluginFamily;
struct PagePost;

class PluginProcess : public std::enable_shared_from_this<PluginProcess> {
 public:
  struct Spec {
    std::string name;
    std::vector<std::string> run;
    int64_t memoryMB = 0;
    bool network = false;
    std::string folderId;
    std::string approved;
    bool hasPage = false;
    int64_t launch = 0;
    std::string runtime = "process";
    std::optional<std::string> entry;
  };
  struct Plan {
    std::string launched;
    std::string program;
    std::vector<std::string> arguments;
  };
  struct Failure {
    std::string sentence;
  };
  using LineHandler = std::function<void(PluginProcess&, std::string)>;
  using ExitHandler = std::function<void(PluginProcess&, std::optional<int> status, std::optional<int> signal,
                                         bool overMemory)>;
  using PagePostHandler = std::function<std::optional<std::string>(PluginProcess&, const PagePost&)>;

  static constexpr uint64_t kMinimumMemoryMB = 64;
  static constexpr off_t kLogTruncateSize = 2097152;

  static std::variant<std::shared_ptr<PluginProcess>, Failure> spawn(
      const Spec& spec, int64_t run, const PluginFolders& folders, dispatch::Queue queue,
      const PluginSandbox::PreparedCertificates& certificates, LineHandler onLine, ExitHandler onExit);
  static std::variant<Plan, Failure> launchPlan(const Spec& spec, const OpenedFolder& pluginFolder);
  static std::optional<std::string> hostBinary();
  static std::vector<std::string> environment(const std::string& name, const OpenedFolder& data, bool network,
                                              const PluginSandbox::PreparedCertificates& certificates);

  ~PluginProcess();

  void stop(int64_t graceMs, std::function<void()> done);
  void terminateForQuit(std::chrono::duration<double> within);

  const std::string& name() const { return name_; }
  int64_t run() const { return run_; }
  pid_t pid() const { return pid_; }
  const std::string& approved() const { return approved_; }
  bool hasPage() const { return hasPage_; }
  int64_t launch() const { return launch_; }
  bool exited() const { return exited_; }
  uint64_t memoryLimit() const { return memoryLimit_; }
  std::shared_ptr<control::ControlConnection> connection() const { return connection_; }
  PagePostHandler onPagePost;

 private:
  PluginProcess(std::string name, int64_t run, pid_t pid, dispatch::Queue queue, uint64_t memoryLimit,
                const Spec& spec, int log);
  void watch(int channel, LineHandler onLine, ExitHandler onExit);
  void reap();
  void checkMemory();
  void cleanUp();
  void signalFamily(int signo);
  void closeConnection();
  void armMemoryTimer();

  std::string name_;
  int64_t run_;
  pid_t pid_;
  dispatch::Queue queue_;
  uint64_t memoryLimit_;
  std::shared_ptr<control::ControlConnection> connection_;
  dispatch::Source exitSource_;
  int exitDescriptor_ = -1;
  std::shared_ptr<bool> memoryTimer_;
  std::shared_ptr<bool> killTimer_;
  std::vector<std::function<void()>> stopWaiters_;
  bool exited_ = false;
  bool reaped_ = false;
  bool overMemory_ = false;
  std::string approved_;
  bool hasPage_;
  int64_t launch_;
  std::shared_ptr<PluginFamily> family_;
  int log_;
  ExitHandler onExit_;
};

}  // namespace plugins
