/*
 * Reads and writes the update channel through the user defaults and the main bundle's Info
 * dictionary under the same key, and formats nightly version strings for display.
 */
#include "shell/updater/update_channel.h"

#include <regex>

#include "platform/foundation/bundle.h"
#include "platform/foundation/user_defaults.h"

namespace updater {

// Any value other than nightly is written as stable.
std::string rawValue(UpdateChannel channel) { return channel == UpdateChannel::nightly ? "nightly" : "stable"; }

std::optional<UpdateChannel> channelNamed(std::string_view raw) {
  if (raw == "stable") return UpdateChannel::stable;
  if (raw == "nightly") return UpdateChannel::nightly;
  return std::nullopt;
}

namespace channels {

// A saved value that isn't a string, or is a string other than the two names, counts as nothing
// saved.
std::optional<UpdateChannel> saved() {
  velto::Value v = foundation::UserDefaults::standard().objectForKey(kChannelKey);
  if (!v.isString()) return std::nullopt;
  return channelNamed(v.asString());
}

UpdateChannel build() {
  const velto::Value& v = foundation::Bundle::main().objectForInfoDictionaryKey(kChannelKey);
  // Only the exact string nightly marks a nightly build; a missing or other value means stable.
  return v.isString() && v.asString() == "nightly" ? UpdateChannel::nightly : UpdateChannel::stable;
}

// The saved choice wins, though value_or still reads build() on every call.
UpdateChannel current() { return saved().value_or(build()); }

std::set<std::string> allowed() {
  // Stable allows no extra channel names; nightly allows just nightly.
  if (current() == UpdateChannel::nightly) return {"nightly"};
  return {};
}

void save(UpdateChannel channel) {
  foundation::UserDefaults::standard().setObject(velto::Value(rawValue(channel)), kChannelKey);
}

std::string displayVersion(const std::string& version) {
  // Matches only -nightly. plus digits at the very end: 1.0-nightly.7 becomes 1.0 Nightly 7, while
  // 1.0-nightly.7b stays as it is.
  static const std::regex nightly("-nightly\\.(\\d+)$");
  std::smatch m;
  if (!std::regex_search(version, m, nightly)) return version;
  return version.substr(0, static_cast<size_t>(m.position(0))) + " Nightly " + m[1].str();
}

std::string displayVersion() {
  const velto::Value& v = foundation::Bundle::main().objectForInfoDictionaryKey("CFBundleShortVersionString");
  // A missing or non-string short version is shown as an empty string.
  return displayVersion(v.isString() ? v.asString() : std::string());
}

}  // namespace channels
}  // namespace updater
