// A scratch plug-in store for the runtime's tests: configuration, data and home folders under one
// temporary root, plug-in folders with their approval, and the host's events gathered for waits.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/value.h"
#include "plugins/runtime/plugin_host.h"
#include "plugins/store/plugin_files.h"
#include "plugins/store/plugins_host.h"

namespace plugins::testing {

// What plugin() answers: the folder identity and the approval digest a start request needs.
struct Approval {
  std::string folderId;
  std::string approved;
};

class ScratchStore {
 public:
  ScratchStore() {
    char tmpl[] = "/tmp/velto-runtime-XXXXXX";
    // Canonical so paths compare equal to the resolved ones spawn gives the sandbox.
    root = ::mkdtemp(tmpl);
    root = std::filesystem::canonical(root).string();
    std::filesystem::create_directories(root + "/config/plugins");
    std::filesystem::create_directories(root + "/data");
    std::filesystem::create_directories(root + "/home");
    PluginsHost host;
    host.configDirectory = [r = root] { return r + "/config"; };
    host.dataDirectory = [r = root] { return std::optional<std::string>(r + "/data"); };
    host.appDataFolder = [r = root] { return std::optional<std::string>(r + "/data"); };
    // As a test instance, hostBinary takes the host from VELTO_PLUGIN_HOST_PATH when that is
    // defined at build time; otherwise it falls back to the bundle.
    host.testInstance = [] { return true; };
    host.testValue = [](const std::string& key) -> std::optional<std::string> {
#ifdef VELTO_PLUGIN_HOST_PATH
      if (key == "pluginHost") return std::string(VELTO_PLUGIN_HOST_PATH);
#endif
      return std::nullopt;
    };
    // An empty child environment, so networked runs get no passed variables and nothing withheld.
    host.childEnvironment = [] { return std::map<std::string, std::string>{}; };
    PluginsHost::install(std::move(host));
  }
  ~ScratchStore() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing.
    std::filesystem::remove_all(root, ec);
  }

  // Writes the plug-in's files and answers its folder identity and approval digest.
  Approval plugin(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    std::string folder = root + "/config/plugins/" + name;
    std::filesystem::create_directories(folder);
    // The manifest holds only the name, and the approval digest is computed from its text.
    std::ofstream(folder + "/plugin.json") << R"({"name":")" << name << R"("})";
    for (const auto& [path, text] : files) {
      std::filesystem::create_directories(std::filesystem::path(folder + "/" + path).parent_path());
      std::ofstream(folder + "/" + path) << text;
      // Only ".sh" files are made executable: "run.sh" qualifies, and a bare ".sh" (size 3)
      // doesn't.
      if (path.size() > 3 && path.compare(path.size() - 3, 3, ".sh") == 0) ::chmod((folder + "/" + path).c_str(), 0755);
    }
    auto opened = PluginFiles::openFolder(folder);
    ManifestRead manifest = PluginFiles::readManifest(*opened);
    // The descriptor is closed here; only the identity and digest leave.
    Approval a{opened->id, PluginFiles::approvalHash(manifest.text, opened->id)};
    ::close(opened->fd);
    return a;
  }

  std::string root;
};

// The host's events, gathered from its queue and awaited on the test's thread.
class EventLog {
 public:
  void add(const std::string& name, velto::Value::Object payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.emplace_back(name, std::move(payload));
    changed_.notify_all();
  }
  // The first event of that name whose payload passes the test, within the time.
  std::optional<velto::Value::Object> wait(const std::string& name,
                                           const std::function<bool(const velto::Value::Object&)>& test,
                                           std::chrono::seconds within = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<velto::Value::Object> found;
    // Each wake rescans all events, so one added before the wait also counts; on timeout found
    // stays empty.
    changed_.wait_for(lock, within, [&] {
      for (const auto& [n, p] : events_)
        if (n == name && test(p)) {
          found = p;
          return true;
        }
      return false;
    });
    return found;
  }
  std::vector<std::pair<std::string, velto::Value::Object>> all() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy, so the caller reads it without the lock.
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, velto::Value::Object>> events_;
};

// Waits for a value handed over from another queue.
template <typename T>
class Handover {
 public:
  void set(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
    changed_.notify_all();
  }
  std::optional<T> wait(std::chrono::seconds within = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns nothing on timeout. A value stays once set, and a later set replaces it.
    changed_.wait_for(lock, within, [&] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> value_;
};

}  // namespace plugins::testing
