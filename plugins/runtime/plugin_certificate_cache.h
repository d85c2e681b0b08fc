// Prepares the certificate bundle of a networked program run ahead of its spawn, within a time
// limit, on the concurrent queue "velto.plugins.certificates". A load is reused while the
// environment's certificate variables are the same and every file it read is unchanged.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/dispatch.h"
#include "plugins/runtime/plugin_sandbox.h"

namespace plugins {

class PluginCertificateCache {
 public:
  explicit PluginCertificateCache(std::string system) : system_(std::move(system)) {}
  static PluginCertificateCache& shared();

  // Delivers once, on the given queue: notConfigured, timedOut or ready.
  void prepare(const PluginSandbox::Environment& environment, std::chrono::milliseconds within,
               dispatch::Queue deliverOn, std::function<void(PluginSandbox::PreparedCertificates)> then);

 private:
  std::optional<PluginSandbox::Certificates> cached(const PluginSandbox::Environment& variables);
  std::string system_;
  std::mutex mutex_;
  std::optional<std::pair<PluginSandbox::Environment, PluginSandbox::LoadedCertificates>> last_;
};

}  // namespace plugins
