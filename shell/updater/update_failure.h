// The failure event of an update the framework aborted (the stage and a reason word), and the
// skip answer that leaves the framework's record of skipped versions as it was.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/value.h"

namespace updater {

struct UpdateFailure {
  enum class Stage { download, install };
  Stage stage = Stage::download;
  std::string reason;
  bool operator==(const UpdateFailure&) const = default;

  static std::optional<UpdateFailure> of(const std::string& domain, int64_t code, bool downloading);
  velto::Value::Object event() const;
};

namespace SkippedUpdateDefaults {
// Runs `action`, then (on the main queue, after what is queued) puts the skipped-version
// entries back as they were before it.
void unchanged(const std::function<void()>& action);
}  // namespace SkippedUpdateDefaults

}  // namespace updater
