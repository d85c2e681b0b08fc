// The app's pin list of official plug-ins, parsed and checked whole: for each plug-in its exact
// version, the https address and SHA-256 of its archive for this machine's platform, its reserved
// program names and the older digests that still count. A list that breaks any rule is no list.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace plugins {

struct OfficialLegacyInstall {
  std::string program, root, current;
  bool operator==(const OfficialLegacyInstall&) const = default;
};

struct OfficialPinEntry {
  std::string name;
  std::string version;
  std::string url;
  std::string sha256;
  std::vector<std::string> reservedPrograms;
  std::optional<OfficialLegacyInstall> legacyInstall;
  std::set<std::string> trustedArtifacts;
  std::set<std::string> bundledDigests;
  bool operator==(const OfficialPinEntry&) const = default;
};

struct OfficialPin {
  std::vector<OfficialPinEntry> entries;

  // The artifact key of the machine the app was built for ("linux-x86_64", "linux-arm64").
  static std::string_view platformKey();
  static std::optional<OfficialPin> parse(const velto::Value* value);
  static bool isSHA(std::string_view text);
  static bool isVersion(std::string_view text);
  static std::optional<std::string> manifestName(std::string_view manifest);
  static std::optional<std::string> manifestVersion(std::string_view manifest);
  // Nothing when an unpacked plugin.json agrees with its entry, else the sentence saying why not.
  static std::optional<std::string> refusal(std::string_view manifest, const OfficialPinEntry& entry);

  std::optional<OfficialPinEntry> entry(std::string_view name) const;
  // {"version": 1, "claims": {...}, "legacyInstalls": [...]}, as the program registry reads it.
  velto::Value registryDocument() const;
};

}  // namespace plugins
