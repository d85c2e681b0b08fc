#include "plugins/runtime/plugin_certificate_cache.h"

#include <sys/stat.h>

#include <atomic>

namespace plugins {

namespace {

PluginSandbox::Environment certificateVariables(const PluginSandbox::Environment& environment) {
  PluginSandbox::Environment variables;
  for (const std::string& name : PluginSandbox::certificateEnvironment()) {
    auto it = environment.find(name);
    if (it != environment.end()) variables[name] = it->second;
  }
  return variables;
}

}  // namespace

PluginCertificateCache& PluginCertificateCache::shared() {
  static PluginCertificateCache* cache = new PluginCertificateCache(PluginSandbox::kSystemBundle);
  return *cache;
}

std::optional<PluginSandbox::Certificates> PluginCertificateCache::cached(const PluginSandbox::Environment& variables) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!last_ || last_->first != variables) return std::nullopt;
  for (const auto& [path, identity] : last_->second.identities) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    PluginSandbox::SourceIdentity now;
    now.device = st.st_dev;
    now.inode = st.st_ino;
    now.modifiedSeconds = st.st_mtim.tv_sec;
    now.modifiedNanoseconds = st.st_mtim.tv_nsec;
    now.changedSeconds = st.st_ctim.tv_sec;
    now.changedNanoseconds = st.st_ctim.tv_nsec;
    now.size = st.st_size;
    if (!(now == identity)) return std::nullopt;
  }
  return last_->second.certificates;
}

void PluginCertificateCache::prepare(const PluginSandbox::Environment& environment, std::chrono::milliseconds within,
                                     dispatch::Queue deliverOn,
                                     std::function<void(PluginSandbox::PreparedCertificates)> then) {
  if (PluginSandbox::extraCertificateSources(environment, system_).empty()) {
    deliverOn.async([then] { then({PluginSandbox::PreparedCertificates::Kind::notConfigured, {}}); });
    return;
  }
  auto delivered = std::make_shared<std::atomic<bool>>(false);
  auto deliver = std::make_shared<std::function<void(PluginSandbox::PreparedCertificates)>>(std::move(then));
  auto once = [delivered, deliver, deliverOn](PluginSandbox::PreparedCertificates prepared) {
    if (delivered->exchange(true)) return;
    deliverOn.async([deliver, prepared] { (*deliver)(prepared); });
  };
  deliverOn.after(within, [once] { once({PluginSandbox::PreparedCertificates::Kind::timedOut, {}}); });
  PluginSandbox::Environment variables = certificateVariables(environment);
  dispatch::Queue::global(dispatch::QoS::userInitiated).async([this, variables, once] {
    if (auto certificates = cached(variables)) {
      once({PluginSandbox::PreparedCertificates::Kind::ready, *certificates});
      return;
    }
    auto loaded = PluginSandbox::loadCertificates(variables, system_);
    if (loaded.complete) {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = std::make_pair(variables, loaded);
    }
    once({PluginSandbox::PreparedCertificates::Kind::ready, loaded.certificates});
  });
}

}  // namespace plugins
