/*
 * Tag registers a tab's key with the engine service and binds it in a process-wide set, and Forget
 * unbinds it. Restore reads the key's hex-named file relative to the profile folder's descriptor
 * and parses it. It checks the page and the history generation before asking the engine to restore
 * the state. The generation comes from a service call answered during the call or, when the reply
 * defers to the cleared marker, from that marker file.
 */
#include "host/page_view/saved_tab_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "base/files.h"
#include "base/json.h"
#include "host/page_view/web_view_helpers.h"
#include "host/profiles.h"
#include "host/velto_host.h"
#include "host/velto_services.h"

namespace velto_saved_history {
namespace {

constexpr const char* kFolder = "Velto Tab History";
constexpr const char* kClearedMarker = "Velto Tab History Cleared";
// The marker holds one generation: anything longer isn't one.
constexpr size_t kMarkerLimit = 4096;

// Never destroyed; holds the keys tagged in this run until Forget or ResetForTesting.
std::set<std::string>& bound() {
  static auto* keys = new std::set<std::string>();
  return *keys;
}

std::string stringMember(const velto::Value& object, const char* name) {
  const velto::Value& member = object[name];
  return member.isString() ? member.asString() : std::string();
}

std::string trimmed(std::string text) {
  const char* space = " \t\r\n\f\v";
  size_t start = text.find_first_not_of(space);
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(space);
  return text.substr(start, end - start + 1);
}

// The profile's folder, opened without following a link in its own name.
int openProfileFolder(const engine::ProfileRef& profile) {
  if (!profile || profile->path().empty()) return -1;
  return ::open(profile->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

}  // namespace

// Every byte becomes two upper-case hex digits, so a name holds no slash or dot entry whatever the
// key.
std::string FileNameOf(std::string_view key) {
  static const char* digits = "0123456789ABCDEF";
  std::string name;
  name.reserve(key.size() * 2);
  for (unsigned char byte : key) {
    name.push_back(digits[byte >> 4]);
    name.push_back(digits[byte & 0xF]);
  }
  return name;
}

std::optional<SavedHistory> Parse(std::string_view text) {
  // Text exactly kFileLimit long is still parsed.
  if (text.empty() || text.size() > kFileLimit) return std::nullopt;
  auto parsed = velto::parseJSON(text);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  const velto::Value& version = (*parsed)["version"];
  // The version must be the number 1; the string "1" fails.
  if (!version.isNumber() || version.asDouble() != 1) return std::nullopt;
  SavedHistory saved{stringMember(*parsed, "state"), stringMember(*parsed, "url"), stringMember(*parsed, "virtualUrl"),
                     stringMember(*parsed, "generation")};
  if (saved.state.empty()) return std::nullopt;
  return saved;
}

void Tag(const engine::TabRef& tab, const std::string& key, const std::string& profileName) {
  if (!tab || key.empty() || velto_host::IsPrivateProfile(profileName) || !VeltoHost::isStarted()) return;
  bound().insert(key);
  // The service's reply is ignored; the key is bound before any reply comes.
  VeltoServices::call("vc_tab_restore_tag", profileName,
                      velto::Value::Object{{"tab", int64_t(tab->tabId())}, {"key", key}}, [](velto::Value::Object) {});
}

bool IsBound(const std::string& key) { return bound().count(key) > 0; }

void Forget(const std::string& key) {
  if (!key.empty()) bound().erase(key);
}

std::optional<std::string> CurrentGeneration(const engine::ProfileRef& profile) {
  if (!profile) return std::nullopt;
  std::optional<velto::Value::Object> answer;
  // The engine answers this call before it returns; a later answer finds nothing to fill.
  auto slot = std::make_shared<std::optional<velto::Value::Object>>();
  VeltoServices::call("vc_tab_history_generation", velto_host::ProfileName(profile), std::nullopt,
                      [slot](velto::Value::Object reply) { *slot = std::move(reply); });
  answer = std::move(*slot);
  slot->reset();
  if (!answer) return std::nullopt;
  velto::Value reply(std::move(*answer));
  if (reply.asObject().contains("error")) return std::nullopt;
  if (reply["generation"].isString()) return reply["generation"].asString();
  // Without a generation string, only a reply with fromMarker set to true reads the marker;
  // anything else is no answer.
  if (reply["fromMarker"] != velto::Value(true)) return std::nullopt;
  int folder = openProfileFolder(profile);
  if (folder < 0) return std::nullopt;
  velto::files::ReadResult marker = velto::files::readBoundedAt(folder, kClearedMarker, kMarkerLimit);
  ::close(folder);
  // A missing marker gives an empty generation, which matches files whose generation member is
  // empty or absent.
  if (marker.status == velto::files::ReadStatus::missing) return std::string();
  if (marker.status != velto::files::ReadStatus::ok) return std::nullopt;
  // Trimmed so surrounding whitespace in the marker, such as a final newline, doesn't spoil the
  // comparison.
  return trimmed(std::move(marker.contents));
}

engine::TabRef Restore(const engine::ProfileRef& profile, const std::string& key, const std::string& url,
                       const engine::EngineWindowRef& window) {
  // String checks come before any file is opened.
  if (key.empty() || url.empty() || IsBound(key)) return nullptr;
  if (!profile || profile->path().empty() || profile->offTheRecord()) return nullptr;
  int folder = openProfileFolder(profile);
  if (folder < 0) return nullptr;
  velto::files::ReadResult file =
      velto::files::readBoundedAt(folder, std::string(kFolder) + "/" + FileNameOf(key), kFileLimit);
  ::close(folder);
  if (file.status != velto::files::ReadStatus::ok) return nullptr;
  auto saved = Parse(file.contents);
  if (!saved) return nullptr;
  // Either the saved url or its virtual url may match.
  if (!velto_web_view::SamePage(saved->url, url) && !velto_web_view::SamePage(saved->virtualUrl, url)) return nullptr;
  auto generation = CurrentGeneration(profile);
  // A missing answer counts as a mismatch.
  if (!generation || *generation != saved->generation) return nullptr;
  // With an engine window the tab opens there; otherwise a restored tab is made for the profile.
  if (window) return window->restoreTab(saved->state, profile, false);
  return engine::ZozuvIzirTab::makeRestored(profile, saved->state);
}

void ResetForTesting() { bound().clear(); }

}  // namespace velto_saved_history
