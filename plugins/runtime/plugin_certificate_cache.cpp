/*
 * Serves certificate bundles for program runs. prepare answers notConfigured at once when there
 * are no extra sources; otherwise it registers a waiter under a key made of the certificate
 * variables only, and only the first waiter for a key starts a load on the global queue. load
 * reuses last_ when the key matches and every file it read still has the same identity, and
 * otherwise builds. Each answer goes through deliverOn together with a shared flag, so whichever
 * of the load or the deadline runs there first answers.
 */
#include "plugins/runtime/plugin_certificate_cache.h"

#include <sys/stat.h>


namespace plugins {

namespace {

// Only the certificate variables form the key, so environments that differ elsewhere, such as in
// PATH, share one load and one cached bundle.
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
  // The cache is never deleted, so work still queued on other threads cannot outlive it during
  // exit.
  static PluginCertificateCache* cache = new PluginCertificateCache(PluginSandbox::kSystemBundle);
  return *cache;
}

PluginSandbox::Certificates PluginCertificateCache::load(const PluginSandbox::Environment& key) {
  // last_ is copied under the lock and the files are then stat'd without it, so the mutex is never
  // held during file system calls.
  std::optional<std::pair<PluginSandbox::Environment, PluginSandbox::LoadedCertificates>> last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last = last_;
  }
  if (last && last->first == key) {
    bool unchanged = true;
    for (const auto& [path, identity] : last->second.identities) {
      struct stat st;
      // A file that is missing or whose identity differs forces a rebuild.
      if (::stat(path.c_str(), &st) != 0 || !(PluginSandbox::SourceIdentity::of(st) == identity)) {
        unchanged = false;
        break;
      }
    }
    if (unchanged) return last->second.certificates;
  }
  auto loaded = build_(key, system_);
  std::lock_guard<std::mutex> lock(mutex_);
  // An incomplete build also clears the previous entry, so a stale bundle is not served next time.
  if (loaded.complete) last_ = std::make_pair(key, loaded);
  else last_.reset();
  return loaded.certificates;
}

void PluginCertificateCache::prepare(const PluginSandbox::Environment& environment, std::chrono::milliseconds within,
                                     dispatch::Queue deliverOn,
                                     std::function<void(PluginSandbox::PreparedCertificates)> then) {
  if (PluginSandbox::extraCertificateSources(environment, system_).empty()) {
    deliverOn.async([then] { then({PluginSandbox::PreparedCertificates::Kind::notConfigured, {}}); });
    return;
  }
  PluginSandbox::Environment key = certificateVariables(environment);
  // Answered once on `deliverOn`, by the load or the deadline, whichever comes first there.
  auto answered = std::make_shared<bool>(false);
  auto answer = std::make_shared<std::function<void(PluginSandbox::PreparedCertificates)>>(std::move(then));
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = ++nextWaiter_;
  }
  // The deadline also removes this waiter from inFlight_, so a load that finishes later skips it.
  deliverOn.after(within, [this, answered, answer, key, id] {
    if (*answered) return;
    *answered = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (auto entry = inFlight_.find(key); entry != inFlight_.end()) entry->second.erase(id);
    }
    (*answer)({PluginSandbox::PreparedCertificates::Kind::timedOut, {}});
  });
  Waiter waiter = [answered, answer, deliverOn](const PluginSandbox::Certificates& certificates) {
    deliverOn.async([answered, answer, certificates] {
      if (*answered) return;
      *answered = true;
      (*answer)({PluginSandbox::PreparedCertificates::Kind::ready, certificates});
    });
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A load for this key is already running, so this waiter joins it.
    if (auto entry = inFlight_.find(key); entry != inFlight_.end()) {
      entry->second.emplace(id, std::move(waiter));
      return;  // the load in flight answers it
    }
    inFlight_[key].emplace(id, std::move(waiter));
  }
  dispatch::Queue::global(dispatch::QoS::userInitiated).async([this, key] {
    PluginSandbox::Certificates certificates = load(key);
    std::map<uint64_t, Waiter> waiters;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (auto entry = inFlight_.find(key); entry != inFlight_.end()) {
        // Waiters are moved out and the entry erased before any is called, so a prepare arriving
        // later starts a fresh load.
        waiters = std::move(entry->second);
        inFlight_.erase(entry);
      }
    }
    for (auto& [id, waiter] : waiters) waiter(certificates);
  });
}

}  // namespace plugins
