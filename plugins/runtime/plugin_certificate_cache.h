// Prepares the certificate bundle of a networked program run ahead of its spawn, within a time
// limit, on a global concurrent queue. Starts that need the same bundle while it loads share that
// one load; the last complete load is reused while the environment's certificate variables are
// the same and every file it read is unchanged. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/dispatch.h"
#include "plugins/runtime/plugin_sandbox.h"

namespace plugins {

class PluginCertificateCache {
 public:
  using Builder = std::function<PluginSandbox::LoadedCertificates(const PluginSandbox::Environment& key,
                                                                   const std::string& system)>;
  // `build` makes a bundle afresh (PluginSandbox::loadCertificates unless a test gives another).
  explicit PluginCertificateCache(std::string system, Builder build = PluginSandbox::loadCertificates)
      : system_(std::move(system)), build_(std::move(build)) {}
  static PluginCertificateCache& shared();

  // Delivers once, on the given serial queue: notConfigured, timedOut or ready.
  void prepare(const PluginSandbox::Environment& environment, std::chrono::milliseconds within,
               dispatch::Queue deliverOn, std::function<void(PluginSandbox::PreparedCertificates)> then);

 private:
  using Waiter = std::function<void(const PluginSandbox::Certificates&)>;
  // The remembered bundle while its files are unchanged, else a new build (remembered when
  // complete, forgetting the old one when not). Runs on the load queue.
  PluginSandbox::Certificates load(const PluginSandbox::Environment& key);

  std::string system_;
  Builder build_;
  std::mutex mutex_;  // guards last_, inFlight_ and nextWaiter_; never held over a build or a stat
  std::optional<std::pair<PluginSandbox::Environment, PluginSandbox::LoadedCertificates>> last_;
  std::map<PluginSandbox::Environment, std::map<uint64_t, Waiter>> inFlight_;
  uint64_t nextWaiter_ = 0;
};

}  // namespace plugins
