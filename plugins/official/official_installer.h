// Turns a downloaded archive into a published official copy (digest, unpacking under the archive
// limits, the manifest checked against the pin and the program registry, publishing under the
// store lock), and switches a plug-in to a copy only while its plugin.json has the approved digest.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "plugins/official/official_pin.h"
#include "plugins/official/official_store.h"
#include "plugins/store/plugin_types.h"
#include "plugins/store/program_registry.h"

namespace plugins {

namespace OfficialInstaller {

struct Failure {
  std::string code;  // "failed" or "verify"
  std::string reason;
  FailureCause cause = FailureCause::other;
  bool operator==(const Failure&) const = default;
};

struct Published {
  OfficialCopy copy;
  std::string manifest;
};

std::variant<Published, Failure> verifyAndPublish(const OfficialPinEntry& entry, const std::string& archive,
                                                  const std::string& scratch, const OfficialStore& store,
                                                  const ProgramRegistry& registry);
// Nothing on success, else the sentence; a failure leaves the active copy as it was.
std::optional<std::string> promote(const std::string& name, const std::string& folderId, const std::string& approved,
                                   const OfficialStore& store, const OfficialPin& pin);

}  // namespace OfficialInstaller

}  // namespace plugins
