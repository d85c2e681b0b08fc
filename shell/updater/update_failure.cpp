/*
 * Maps an error the update framework reports, by domain and code, to a failure stage and reason
 * word, and turns it into an updateFailed event object. It also saves the framework's
 * skipped-version defaults around an action and restores them afterwards.
 */
#include "shell/updater/update_failure.h"

#include <utility>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/user_defaults.h"
#include "platform/updates/updater.h"

namespace updater {

std::optional<UpdateFailure> UpdateFailure::of(const std::string& domain, int64_t code, bool downloading) {
  using S = Stage;
  // Codes of the framework's own domain map to fixed reasons, and several codes can share one
  // word, e.g. two codes each give signature.
  if (domain == updates::kErrorDomain) {
    switch (code) {
      case 2000: return UpdateFailure{S::download, "disk"};
      case 2001: return UpdateFailure{S::download, "network"};
      case 3000: return UpdateFailure{S::install, "extract"};
      case 3001:
      case 3002: return UpdateFailure{S::install, "signature"};
      case 4000: return UpdateFailure{S::install, "disk"};
      case 4001: return UpdateFailure{S::install, "auth"};
      case 4002:
      case 4003: return UpdateFailure{S::install, "missing"};
      case 4004: return UpdateFailure{S::install, "relaunch"};
      case 4005: return UpdateFailure{S::install, "install"};
      case 4006: return UpdateFailure{S::install, "notNewer"};
      case 4009: return UpdateFailure{S::install, "kind"};
      case 4010: return UpdateFailure{S::install, "install"};
      case 4012: return UpdateFailure{S::install, "disk"};
      default: break;
    }
    // An unmapped framework code counts only while downloading, as a download failure with reason
    // other; otherwise no event is made.
    if (downloading) return UpdateFailure{S::download, "other"};
    return std::nullopt;
  }
  // Errors from other domains matter only during a download: NSURLErrorDomain reports network,
  // every other domain reports other.
  if (!downloading) return std::nullopt;
  return UpdateFailure{S::download, domain == "NSURLErrorDomain" ? "network" : "other"};
}

velto::Value::Object UpdateFailure::event() const {
  velto::Value::Object o;
  o.set("type", velto::Value("updateFailed"));
  // The stage is one of exactly two words, download or install.
  o.set("stage", velto::Value(stage == Stage::download ? "download" : "install"));
  o.set("reason", velto::Value(reason));
  return o;
}

namespace SkippedUpdateDefaults {

void unchanged(const std::function<void()>& action) {
  static const std::vector<std::string> keys{updates::kSkippedVersionKey, updates::kSkippedMajorVersionKey,
                                             updates::kSkippedMajorSubreleaseVersionKey};
  std::vector<std::pair<std::string, velto::Value>> saved;
  auto& defaults = foundation::UserDefaults::standard();
  // A key absent from the defaults is kept as velto::Value(), so that, when it tests as null, the
  // restore removes the key instead of writing a value.
  for (const auto& key : keys) saved.emplace_back(key, defaults.dictionaryRepresentation().contains(key) ? defaults.objectForKey(key) : velto::Value());
  // The action runs synchronously between the snapshot and the queued restore.
  action();
  // Restoring from a main-queue block lets work already queued there, including any the action
  // queued, run before the entries are put back.
  dispatch::Queue::main().async([saved] {
    auto& d = foundation::UserDefaults::standard();
    for (const auto& [key, value] : saved) {
      if (value.isNull()) d.removeObjectForKey(key);
      else d.setObject(value, key);
    }
  });
}

}  // namespace SkippedUpdateDefaults
}  // namespace updater
