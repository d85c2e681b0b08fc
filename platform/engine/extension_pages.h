// Component extensions of a profile and the hidden tabs that show their pages. A hidden tab
// evaluates scripts in a real JavaScript engine (JavaScriptCore) against a small model of the
// built-in content blocker's background page: its filter lists, trusted sites, user filters,
// settings, storage and "dashboard" messages, kept per profile in
// "engine-content-blocker.json" so they outlive the engine. Only that extension's pages have a
// model; a page of another component extension runs scripts against its plain storage, kept in
// "Local Extension Settings/<id>/storage.json" as {"storage": {...}}.
// Left out: rule matching, downloads of lists, real CSS selector parsing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/engine/profile.h"

namespace engine {

// A component extension's id comes from its manifest's "key" as for any extension. The stand-in
// folders shipped with the app carry no real key; they name the id they stand for in
// "velto_stand_in_id".
std::string loadComponentExtension(const ProfileRef& profile, const std::string& folder);
void unloadComponentExtension(const ProfileRef& profile, const std::string& extensionId);
bool componentExtensionLoaded(const ProfileRef& profile, const std::string& extensionId);

// The id of the blocking extension the model stands for.
constexpr const char* kModelledBlockerId = "fajbdaomknpkicfjcpipdmcpoamdmilh";

// Navigation holds until an extension's rule sets are ready; the stand-in only records them.
void holdNavigationsUntilRulesetsOf(const ProfileRef& profile, const std::string& extensionId);
void releaseNavigationHold(const ProfileRef& profile, const std::string& reason);
void releaseNavigationHoldReady(const ProfileRef& profile);
// "held", "ready", "released: <reason>" or "" (never held).
std::string navigationHoldState(const ProfileRef& profile);

// Callbacks on the main thread.
class HiddenTabDelegate {
 public:
  virtual ~HiddenTabDelegate() = default;
  virtual void tabDidChangeLoading() {}
  virtual void tabDidChangeURL() {}
  virtual void tabDidCommitDocument() {}
  virtual void tabWillClose() {}
  virtual void tabRendererGone(const std::string& reason, int code) { (void)reason, (void)code; }
  virtual void tabDidFailLoad(int code, const std::string& description) { (void)code, (void)description; }
};

class HiddenTab : public std::enable_shared_from_this<HiddenTab> {
 public:
  // A hidden tab loading `url` in the profile, or none when the address isn't a page of a
  // component extension loaded there. It is loading at once and finishes on a later turn.
  static std::shared_ptr<HiddenTab> open(const ProfileRef& profile, const std::string& url);
  ~HiddenTab();

  bool loading() const { return loading_; }
  const std::string& url() const { return url_; }
  bool closed() const { return closed_; }
  const ProfileRef& profile() const { return profile_; }
  void closeNow();
  void setDelegate(std::weak_ptr<HiddenTabDelegate> delegate) { delegate_ = std::move(delegate); }

  // Runs the script in the page's main frame, where `post(name, text)` exists; the completion
  // gets, on a later turn of the main queue, the text posted under "result" (empty when none).
  void evaluate(const std::string& script, std::function<void(const std::string&)> completion);

  // What the engine does to a page from outside: it goes to another address, its renderer ends,
  // or a load fails.
  void navigate(const std::string& url);
  void crash(const std::string& reason);
  void failLoad(int code, const std::string& description);
  // How long the page takes to answer a script: a busy or hung renderer, played by tests.
  std::chrono::milliseconds answerDelay{0};

  struct Context;

 private:
  HiddenTab(ProfileRef profile, std::string url);
  template <typename Call>
  void tell(Call call);

  ProfileRef profile_;
  std::string url_;
  bool loading_ = true;
  bool closed_ = false;
  std::weak_ptr<HiddenTabDelegate> delegate_;
};

namespace testing {
// Called with every hidden tab once it finished loading (none: nothing), for tests that play a
// page misbehaving each time it is opened.
void onHiddenTabLoaded(std::function<void(HiddenTab&)> hook);
}  // namespace testing

}  // namespace engine
