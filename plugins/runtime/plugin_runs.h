// The runs the plug-in host keeps: the current run of each plug-in, and the runs taken out of
// that place (replaced or stopped) until they have exited. Used only on the host's queue.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plugins {

template <typename Run>
struct PluginRuns {
  std::map<std::string, std::shared_ptr<Run>> current;
  std::map<const Run*, std::shared_ptr<Run>> retiring;

  void retire(const std::string& name) {
    auto it = current.find(name);
    if (it == current.end()) return;
    std::shared_ptr<Run> run = it->second;
    current.erase(it);
    if (!run->exited()) retiring[run.get()] = run;
  }

  void exited(const Run& run) {
    auto it = current.find(run.name());
    if (it != current.end() && it->second.get() == &run) current.erase(it);
    retiring.erase(&run);
  }

  // Stops the plug-in's current run (when onlyRun is 0 or its number) and every retiring run of
  // that name (and number); done once the last of them has been cleaned up.
  void stopAll(const std::string& name, int64_t onlyRun, int64_t graceMs, std::function<void()> done) {
    auto it = current.find(name);
    if (it != current.end() && (onlyRun == 0 || it->second->run() == onlyRun)) retire(name);
    std::vector<std::shared_ptr<Run>> stopping;
    for (auto& [key, run] : retiring)
      if (run->name() == name && (onlyRun == 0 || run->run() == onlyRun)) stopping.push_back(run);
    if (stopping.empty()) {
      if (done) done();
      return;
    }
    auto left = std::make_shared<size_t>(stopping.size());
    auto finished = std::make_shared<std::function<void()>>(std::move(done));
    for (auto& run : stopping)
      run->stop(graceMs, [left, finished] {
        if (--*left == 0 && *finished) (*finished)();
      });
  }
};

}  // namespace plugins
