#include "host/neighbours/tab_parking.h"

#include <cctype>

#include "host/launch_sequence.h"
#include "host/launch_tab_holder.h"
#include "host/navigation_downloads.h"
#include "host/neighbours/tab_registry.h"
#include "host/profiles.h"
#include "platform/engine/engine.h"

namespace {

struct Parked {
  std::string id;
  engine::TabRef tab;
  std::shared_ptr<VeltoLaunchTabHolder> holder;
};

Parked& parked() {
  static auto* slot = new Parked();
  return *slot;
}

std::vector<engine::TabRef>& linkTabs() {
  static auto* tabs = new std::vector<engine::TabRef>();
  return *tabs;
}

const char kLinkKey = 0;
long gNextLinkKey = 0;

bool isWebURL(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

}  // namespace

void VeltoWebView::startLaunchTab(const std::string& launchTabId, const std::string& url, const std::string& profile) {
  if (VeltoTabParking::launchTab() || launchTabId.empty()) return;
  if (!engine::ZozuvIzirEngine::sharedEngine() || !VeltoLaunchSequence::shared().engineRunning()) return;
  if (!isWebURL(url)) return;
  if (velto_host::IsPrivateProfile(profile) || velto_host::IsDeletedProfile(profile)) return;
  engine::ProfileRef engineProfile = velto_host::LoadedProfile(profile);
  if (!engineProfile) return;
  if (velto_host::WasNavigationDownload(url, profile)) return;

  auto holder = std::make_shared<VeltoLaunchTabHolder>();
  holder->setUrl(url);
  holder->setProfile(profile);
  engine::TabRef tab = engine::ZozuvIzirTab::make(engineProfile);
  tab->setDelegate(holder);
  tab->loadURL(url);
  parked() = Parked{launchTabId, tab, holder};
}

engine::TabRef VeltoTabParking::launchTab() {
  Parked& slot = parked();
  if (slot.holder && slot.holder->closedByChrome()) return nullptr;
  return slot.tab;
}

std::shared_ptr<VeltoLaunchTabHolder> VeltoTabParking::launchTabHolder() { return parked().holder; }

void VeltoWebView::startLinkTabs(const std::vector<std::string>& urls, const std::string& profile) {
  if (!engine::ZozuvIzirEngine::sharedEngine() || !VeltoLaunchSequence::shared().engineRunning()) return;
  if (velto_host::IsPrivateProfile(profile) || velto_host::IsDeletedProfile(profile)) return;
  engine::ProfileRef engineProfile = velto_host::LoadedProfile(profile);
  if (!engineProfile) return;
  for (const auto& url : urls) {
    if (!isWebURL(url)) continue;
    engine::TabRef tab = engine::ZozuvIzirTab::make(engineProfile);
    tab->setAssociated(&kLinkKey, "L" + std::to_string(++gNextLinkKey));
    tab->loadURL(url);
    linkTabs().push_back(tab);
  }
}

std::vector<engine::TabRef> VeltoTabParking::linkTabs() {
  std::vector<engine::TabRef> open;
  for (const auto& tab : ::linkTabs())
    if (tab && !tab->closed()) open.push_back(tab);
  return open;
}

engine::TabRef VeltoTabParking::firstLinkTab() {
  auto open = linkTabs();
  return open.empty() ? nullptr : open.front();
}

std::string VeltoTabParking::linkMarkForTab(const engine::TabRef& tab) {
  if (!tab) return "";
  std::string key = tab->associatedOr<std::string>(&kLinkKey, {});
  return key.empty() ? "" : "link:" + key;
}

void VeltoTabParking::dismissLinkTab(const engine::TabRef& tab) {
  if (!tab) return;
  std::erase(::linkTabs(), tab);
  tab->close();
}

void VeltoTabParking::resetForTesting() {
  parked() = Parked();
  ::linkTabs().clear();
}
