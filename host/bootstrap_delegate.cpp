/*
 * Receives the links opened before the application delegate exists and remembers the app that sent
 * each, then replays them into whichever delegate answers application:openURLs: by then. While
 * replaying, senderOfOpenedURL falls back from the current Apple event to the remembered senders,
 * and the table is freed afterwards. It also keeps the user's hold on incoming links in user
 * defaults, with a fingerprint of the hooks file and folders, so that until the policy is set in
 * this launch a changed configuration counts as holding links. LinksArrived starts parked link
 * tabs for the first batch of web links.
 */
#include "host/bootstrap_delegate.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <map>

#include "base/files.h"
#include "base/url.h"
#include "host/data_folders.h"
#include "host/early_window_start.h"
#include "host/file_stamp.h"
#include "host/host_globals.h"
#include "host/launch_config.h"
#include "host/launch_sequence.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/saved_session.h"
#include "platform/appkit/application.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/user_defaults.h"

namespace velto_host {
namespace {

// Created on the first open event that has a sender and deleted by ReplayLaunchURLs; it is null
// before and after.
std::map<std::string, velto::Value>* gLaunchURLSenders = nullptr;
// True only during the synchronous replay send, which is the only time senderOfOpenedURL consults
// the table.
bool gReplayingLaunchURLs = false;
// Atomic; once it is set, HoldsIncomingLinks trusts the saved hold alone.
std::atomic<bool> gLinkPolicyReady{false};

constexpr const char* kHoldKey = "VeltoHoldIncomingLinks";
constexpr const char* kStampKey = "VeltoLinkPolicyStamp";

// The app behind the Apple event being handled, for an open-URL or open-documents event.
velto::Value SenderOfCurrentURLEvent() {
  // Answers null unless the current Apple event is an open-URL (GURL/GURL) or open-documents
  // (aevt/odoc) event.
  auto event = appkit::NSApplication::shared().currentAppleEvent();
  if (!event) return velto::Value();
  bool openURL = event->eventClass == appkit::fourCharCode("GURL") && event->eventID == appkit::fourCharCode("GURL");
  bool openDocuments =
      event->eventClass == appkit::fourCharCode("aevt") && event->eventID == appkit::fourCharCode("odoc");
  if (!openURL && !openDocuments) return velto::Value();
  long pid = 0;
  // The pid comes first from a 32-byte audit token, as the 32-bit word at byte 20, kept only when
  // positive; the event's sender process id is the fallback.
  if (const auto& token = event->senderAuditToken; token && token->size() == 32) {
    uint32_t word = 0;
    std::memcpy(&word, token->data() + 20, sizeof word);
    if (static_cast<int32_t>(word) > 0) pid = static_cast<int32_t>(word);
  }
  if (pid == 0 && event->senderProcessID && *event->senderProcessID > 0) pid = *event->senderProcessID;
  velto::Value bundleId, appName;
  if (pid > 0) {
    std::string name;
    // The first running application with that pid gives the name and, when non-empty, the bundle
    // id.
    for (const auto& app : appkit::NSWorkspace::shared().runningApplications())
      if (app && app->processIdentifier == pid) {
        if (!app->bundleIdentifier.empty()) bundleId = app->bundleIdentifier;
        name = app->localizedName;
        break;
      }
    if (name.empty()) {
      // The system's name of the process, at most 32 characters.
      auto comm = velto::files::readBounded("/proc/" + std::to_string(pid) + "/comm", 64);
      if (comm.status == velto::files::ReadStatus::ok) {
        name = comm.contents.substr(0, comm.contents.find('\n')).substr(0, 32);
      }
    }
    if (!name.empty()) appName = name;
  }
  // Always an object with both keys; either key may be null when the app could not be found.
  return velto::Value(velto::Value::Object{{"bundleId", bundleId}, {"appName", appName}});
}

bool SavedLinkHold() { return foundation::UserDefaults::standard().boolForKey(kHoldKey); }

std::string HooksFileStamp() {
  return PathStamp(velto::files::joinPath(VeltoLaunchConfig::shared().configDirectory(), "hooks.json"));
}

std::string CurrentFingerprint(std::string_view hooksStamp) {
  return LinkPolicyFingerprint(hooksStamp, VeltoLaunchConfig::shared().configDirectory(), AppDataDirectory());
}

}  // namespace

// Once the policy is ready, only the saved hold counts. Before that, links are held when a hold is
// saved, when no fingerprint is saved, or when the saved one differs from the current hooks file
// and folders, for example after hooks.json is edited.
bool HoldsIncomingLinks() {
  if (gLinkPolicyReady.load()) return SavedLinkHold();
  if (SavedLinkHold()) return true;
  auto saved = foundation::UserDefaults::standard().stringForKey(kStampKey);
  return !saved || *saved != CurrentFingerprint(HooksFileStamp());
}

// When the delegate is absent or does not answer application:openURLs:, nothing is sent and the
// sender table is kept.
void ReplayLaunchURLs(const std::vector<std::string>& urls) {
  runtime::Id delegate = appkit::NSApplication::shared().delegate();
  if (!delegate || !delegate->responds(appkit::sel::applicationOpenURLs)) return;
  gReplayingLaunchURLs = true;
  delegate->send(appkit::sel::applicationOpenURLs, urls);
  gReplayingLaunchURLs = false;
  delete gLaunchURLSenders;
  gLaunchURLSenders = nullptr;
}

// "http" or "https" in any case, with a host.
bool IsWebLinkWithHost(const std::string& url) {
  auto parts = velto::url::parse(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

// Acts only on the first non-empty batch; later batches reach the UI through the delegate alone.
// The work waits until the launch tab has started and reads the saved session at that point.
void LinksArrived(const std::vector<std::string>& urls) {
  static bool handled = false;
  if (handled || urls.empty()) return;
  handled = true;
  // The pages of the first links start in parked link tabs of the saved link profile; the links
  // still reach the UI through the application delegate, whose views adopt those tabs.
  VeltoLaunchSequence::shared().after(VeltoLaunchSequence::LaunchTabStarted, [urls] {
    auto session = VeltoSavedSession::readFrom(AppDataDirectory());
    // No link tabs without a saved link profile, with the launch tab switched off, or while links
    // are held; links that are not http or https with a host are left out.
    if (!session || !session->linkProfile() || LaunchTabSwitchedOff() || HoldsIncomingLinks()) return;
    std::vector<std::string> web;
    for (const auto& url : urls)
      if (IsWebLinkWithHost(url)) web.push_back(url);
    if (!web.empty()) VeltoWebView::startLinkTabs(web, *session->linkProfile());
  });
}

}  // namespace velto_host

using namespace velto_host;

runtime::Class& VeltoBootstrapDelegate::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoBootstrapDelegate", &runtime::Object::rootClass());
    c.method(appkit::sel::applicationOpenURLs, [](runtime::Object& self, const std::vector<std::string>& urls) {
      static_cast<VeltoBootstrapDelegate&>(self).openURLs(urls);
    });
    return c;
  }();
  return cls;
}

VeltoBootstrapDelegate::VeltoBootstrapDelegate() : runtime::Object(runtimeClass()) {}

// Links accumulate across calls in arrival order. A URL opened twice keeps the later sender in the
// table, and empty URLs go into the list but not into the table.
void VeltoBootstrapDelegate::openURLs(const std::vector<std::string>& urls) {
  urls_.insert(urls_.end(), urls.begin(), urls.end());
  velto::Value sender = SenderOfCurrentURLEvent();
  if (!sender.isNull()) {
    if (!gLaunchURLSenders) gLaunchURLSenders = new std::map<std::string, velto::Value>();
    for (const std::string& url : urls)
      if (!url.empty()) (*gLaunchURLSenders)[url] = sender;
  }
  TryEarlyRiredoWindow();
}

// A live event's sender wins; during a replay the table is looked up by the exact URL text;
// otherwise the answer is null.
velto::Value VeltoHost::senderOfOpenedURL(const std::string& url) {
  velto::Value current = SenderOfCurrentURLEvent();
  if (!current.isNull()) return current;
  if (gReplayingLaunchURLs && gLaunchURLSenders) {
    auto it = gLaunchURLSenders->find(url);
    if (it != gLaunchURLSenders->end()) return it->second;
  }
  return velto::Value();
}

bool VeltoHost::holdsIncomingLinks() { return SavedLinkHold(); }

// The fingerprint is saved only when the caller's stamp matches the hooks file now on disk. A
// mismatch or a missing stamp clears it, so the next launch holds links until the policy is set
// again.
void VeltoHost::setHoldIncomingLinks(bool hold, const std::optional<std::string>& hooksStamp) {
  auto& defaults = foundation::UserDefaults::standard();
  if (hold) {
    defaults.setBool(true, kHoldKey);
  } else {
    defaults.removeObjectForKey(kHoldKey);
  }
  std::string current = HooksFileStamp();
  if (hooksStamp && *hooksStamp == current) {
    defaults.setObject(velto::Value(CurrentFingerprint(current)), kStampKey);
  } else {
    defaults.removeObjectForKey(kStampKey);
  }
  // The defaults are written out before the flag is raised.
  defaults.synchronize();
  gLinkPolicyReady.store(true);
}

std::string VeltoHost::fileStampOfDescriptor(int fd) { return DescriptorStamp(fd); }

std::string VeltoHost::missingFileStamp() { return kMissingFileStamp; }
