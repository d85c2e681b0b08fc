// The engine-side content blocker's machinery: the built-in blocking extension loaded into every
// regular profile, a queue of JavaScript operations per profile with one in flight (each attempt
// wrapped with a watchdog, up to 40 retries within a 20 s deadline), the hidden extension page per
// profile that runs them, and the other profiles following the personal profile's settings.
// Main thread only. Left out: the hidden windows' AppKit windows (the stand-in engine opens hidden
// tabs without one, so no window is a hidden page's).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/engine/extension_pages.h"

namespace velto_content_blocker {

using Completion = std::function<void(velto::Value value, std::optional<std::string> error)>;

// The personal profile: the empty name.
inline const std::string kProfile;
// A trusted-site directive matching every address: its presence switches blocking off.
inline const std::string kOffDirective = "/^(?:velto-blocking-off|)/";
const std::string& ExtensionId();
// The next operation (other than the readiness probe "null") fails its first message.
extern bool gFailNextMessage;

// A hidden extension page: runs scripts one at a time once its tab has loaded; any failure makes
// it dead for good and answers every waiting script with the reason.
class VeltoContentBlockerPage : public engine::HiddenTabDelegate,
                                public std::enable_shared_from_this<VeltoContentBlockerPage> {
 public:
  static std::shared_ptr<VeltoContentBlockerPage> make(std::shared_ptr<engine::HiddenTab> tab, std::string origin);
  void run(const std::string& script, Completion completion);
  void fail(const std::string& reason);
  bool dead() const { return dead_; }
  bool onOwnPage() const;
  const std::shared_ptr<engine::HiddenTab>& tab() const { return tab_; }
  const std::string& origin() const { return origin_; }

  void tabDidChangeLoading() override;
  void tabDidChangeURL() override;
  void tabDidCommitDocument() override;
  void tabWillClose() override;
  void tabRendererGone(const std::string& reason, int code) override;
  void tabDidFailLoad(int code, const std::string& description) override;

 private:
  VeltoContentBlockerPage(std::shared_ptr<engine::HiddenTab> tab, std::string origin);
  void leftOwnPage();
  void next();

  std::vector<std::pair<std::string, Completion>> calls_;
  Completion inflight_;
  bool started_ = false;
  bool loaded_ = false;
  bool busy_ = false;
  bool dead_ = false;
  std::shared_ptr<engine::HiddenTab> tab_;
  std::string origin_;
};
using PageRef = std::shared_ptr<VeltoContentBlockerPage>;

// Queues `expression` (JavaScript whose value is the result) for the profile; the completion runs
// once on the main thread with the value (JSON null and undefined as null) or an error text.
void Call(const std::string& profile, const std::string& expression, Completion completion, bool loadsProfile = true);
// The template with each "%@" replaced by the JSON text of the argument at that place.
std::string ScriptWith(const std::string& templateText, const std::vector<velto::Value>& arguments);
// The live hidden page for the key, opening one when needed; none when the engine opens no tab.
PageRef HiddenPage(const std::string& pageKey, const std::string& windowKey, const engine::ProfileRef& profile,
                   const std::string& extensionId, const std::string& path);
std::map<std::string, PageRef>& Pages();
// Profiles the extension is loaded in, in loading order.
std::vector<std::string>& LoadedProfiles();

void LoadIntoProfile(const std::string& profile, std::function<void(std::optional<std::string> error)> completion);
void ForgetIfGone(const std::string& profile);
void ForgetGoneProfiles();
bool IsDefaultSettled();
void WhenDefaultSettled(std::function<void()> block);
// Copies the personal profile's lists, added lists, trusted sites and update setting into the
// named profiles (none: every other loaded profile); the completion gets the first error.
void FollowDefault(std::optional<std::vector<std::string>> profiles,
                   std::function<void(std::optional<std::string> error)> completion);
// The extension folder in the app ("Extensions/ublock" in the resources), when it is there.
std::optional<std::string> ExtensionFolder();

}  // namespace velto_content_blocker

namespace velto_host {

// Once per process, before the engine starts.
void PrepareContentBlocker();
// Loads the blocker into a regular profile (the empty name: the personal one) and makes it follow
// the personal profile's settings. Private names are ignored.
void LoadContentBlocker(const std::string& profileName);

}  // namespace velto_host
