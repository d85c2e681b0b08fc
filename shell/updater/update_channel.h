// The release channel an installation follows (stable or nightly): the channel the user saved,
// the channel the build was made for and the current one that follows from both, the channel
// names the update framework may offer, how a nightly version is shown, and the holder of one
// value for the length of one update cycle.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "shell/declared_records.h"

namespace updater {

using UpdateChannel = shell::UpdateChannel;

inline constexpr const char* kChannelKey = "VCUpdateChannel";

std::string rawValue(UpdateChannel channel);
// Exactly "stable" or "nightly".
std::optional<UpdateChannel> channelNamed(std::string_view raw);

namespace channels {
// Read afresh on every call from the standard user defaults and the main bundle.
std::optional<UpdateChannel> saved();
UpdateChannel build();
UpdateChannel current();
std::set<std::string> allowed();
void save(UpdateChannel channel);
// "2.3.0-nightly.41" is shown as "2.3.0 Nightly 41"; other versions stay as they are.
std::string displayVersion(const std::string& version);
std::string displayVersion();
}  // namespace channels

// One value for the running update cycle: the first stamp of a cycle makes it, later ones reuse it.
template <typename T>
struct UpdateCycleStamp {
  std::optional<T> current;
  template <typename Make>
  T stamp(Make make) {
    if (!current) current.emplace(make());
    return *current;
  }
  void end() { current.reset(); }
};

}  // namespace updater
