// Runs the operations that change one plug-in (start, stop, stop one run, remove) one at a time in
// the order asked, while different plug-ins proceed independently; a stop or removal drops the
// starts of the same plug-in still waiting. Not locked: every call comes from one serial queue.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace plugins {

class PluginLifecycle : public std::enable_shared_from_this<PluginLifecycle> {
 public:
  enum class Kind { start, stop, stopRun, remove };
  using Done = std::function<void()>;

  static std::shared_ptr<PluginLifecycle> make() { return std::shared_ptr<PluginLifecycle>(new PluginLifecycle); }

  // May call `work` before it returns, when nothing of that plug-in runs or waits.
  void enqueue(const std::string& name, Kind kind, std::function<void()> cancelled,
               std::function<void(Done)> work);

  bool busy(const std::string& name) const { return busy_.count(name) != 0; }
  size_t waiting(const std::string& name) const;

 private:
  PluginLifecycle() = default;
  struct Operation {
    Kind kind;
    std::function<void(Done)> work;
    std::function<void()> cancelled;
  };
  void next(const std::string& name);

  std::map<std::string, std::vector<Operation>> waiting_;
  std::set<std::string> busy_;
};

}  // namespace plugins
