// One engine tab: its page (address, title, documents committed), the profile it belongs to,
// its page view, zoom and life state (frozen, discarded, closed). Delegate callbacks are
// optional and reached through the object runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/engine/profile.h"
#include "platform/runtime/object.h"

namespace engine {

class ZozuvIzirPageView;
class ZozuvIzirWindow;
class ZozuvIzirTab;
using TabRef = std::shared_ptr<ZozuvIzirTab>;

class ZozuvIzirTab : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  // A new tab of the profile; its page view is made with it.
  static TabRef make(const ProfileRef& profile, std::string url = {});
  ZozuvIzirTab(ProfileRef profile, std::string url);

  int32_t tabId() const { return tabId_; }
  const ProfileRef& profile() const { return profile_; }
  const std::string& url() const { return url_; }
  const std::string& title() const { return title_; }
  bool closed() const { return closed_; }
  bool discarded() const { return discarded_; }
  bool frozen() const { return frozen_; }
  double zoomFactor() const { return zoomFactor_; }
  int32_t committedDocumentCount() const { return committedDocuments_; }
  std::shared_ptr<ZozuvIzirPageView> view() const { return view_; }
  std::shared_ptr<ZozuvIzirWindow> window() const { return window_.lock(); }

  // Loads an address: the address changes and a new document commits.
  void loadURL(std::string url);
  void setTitle(std::string title) { title_ = std::move(title); }
  void setZoomFactor(double factor) { if (factor > 0) zoomFactor_ = factor; }
  void setFrozen(bool frozen) { frozen_ = frozen; }
  void discard() { discarded_ = true; }
  void close();
  std::string pageColor;

  // The frames of the page that still exist, by the id the page script reports for each.
  bool hasLiveFrame(const std::string& frameId) const { return liveFrames_.count(frameId) > 0; }
  void setFrameLive(const std::string& frameId, bool live) {
    if (live) {
      liveFrames_.insert(frameId);
    } else {
      liveFrames_.erase(frameId);
    }
  }

  // Page features the app drives: screen capture, autofill suggestions, device and cast
  // choosers, extension actions and side panels.
  bool capturing = false;
  bool stopCapture();
  bool showAutofillSuggestions(bool passwords);
  bool devShowBluetoothChooser(bool unauthorized);
  // Shares this tab instead of the one `capturingTab` shares now.
  bool shareThisTabInsteadFor(const TabRef& capturingTab);
  bool showCastDialog();
  // extension id → {"enabled", "title", "badge"...} for the extensions that act on this page.
  velto::Value actionStatesForExtensions(const std::vector<std::string>& extensionIds) const;
  std::optional<std::string> sidePanelURLForExtension(const std::string& extensionId) const;
  // The last page request of the app, for tests ("autofill:passwords", "cast"...).
  std::vector<std::string> pageRequests;

  runtime::Id delegate() const { return delegate_.lock(); }
  void setDelegate(const runtime::Id& delegate) { delegate_ = delegate; }

  // The origin of an address ("https://example.com", with a non-default port kept); empty when
  // the address has none.
  static std::string originForURL(const std::string& url);

 private:
  friend class ZozuvIzirWindow;
  int32_t tabId_;
  ProfileRef profile_;
  std::string url_;
  std::string title_;
  bool closed_ = false;
  bool discarded_ = false;
  bool frozen_ = false;
  double zoomFactor_ = 1;
  int32_t committedDocuments_ = 0;
  std::shared_ptr<ZozuvIzirPageView> view_;
  std::weak_ptr<ZozuvIzirWindow> window_;
  std::set<std::string> liveFrames_;
  runtime::WeakId delegate_;
};

}  // namespace engine
