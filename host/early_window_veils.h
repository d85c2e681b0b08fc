// The page veils: an opaque view laid over an engine page view whose page shows something other
// than the address the UI's bar shows (a launch page not navigated yet, a document of another
// origin committed before the UI caught up, a launch page that went elsewhere in the early
// window), with the page's input blocked and keyboard focus taken, until the page shows what the
// bar shows. The reports that drive them are VeltoEarlyWindow's class methods (early_window.h).
// Answers nothing for pages of the WebKit engine, whose views don't report here.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "host/early_window.h"
#include "platform/appkit/view.h"
#include "platform/engine/tab.h"

namespace velto_early_window {

inline constexpr size_t kEmitHistoryLimit = 256;  // URLs kept for the current and for older documents
inline constexpr double kVeilReleaseSeconds = 2;  // a bar URL the engine never sent lifts the veil after this
inline constexpr double kWatchSeconds = 10;       // a page that left a cover unshielded is checked this long

// URLs in the order they came, each once.
class OrderedURLs {
 public:
  bool contains(const std::string& url) const { return index_.count(url) > 0; }
  size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  const std::string& front() const { return order_.front(); }
  // Adds at the end; false when it is already there.
  bool add(const std::string& url);
  void remove(const std::string& url);
  void clear();
  const std::list<std::string>& inOrder() const { return order_; }

 private:
  std::list<std::string> order_;
  std::unordered_map<std::string, std::list<std::string>::iterator> index_;
};

}  // namespace velto_early_window

// One veiled engine tab.
struct VeltoEarlyVeil {
  appkit::ViewRef view;              // made on first placement
  engine::InputBlockRef inputBlock;  // the page takes no input while the veil holds it
  bool restoreFocus = false;         // the page had or asked for focus: given back on unveiling
  std::string lastShown;             // the bar's URL last reported for the page
  double changedAt = 0;              // media seconds when lastShown last changed
  uint64_t armedGeneration = 0;      // the emit generation the release is armed for
  std::optional<std::string> armedShown;  // the bar URL the release is armed for; none when not armed
};

// What a page view sent the UI for one engine tab's documents; it lives as long as the tab.
struct VeltoPageEmits {
  uint64_t generation = 1;  // one more at every document commit
  velto_early_window::OrderedURLs current;  // emitted for the current document (and its URL at commit)
  velto_early_window::OrderedURLs older;    // of earlier documents, most recent last
  bool forgot = false;                      // older overflowed: the history is incomplete
  double firstEmitAt = 0;                   // media seconds of the first emit since the commit; 0 when none
};

namespace velto_early_window {

// The origin of a URL as the engine computes it, a leading "view-source:" (any case) dropped first.
std::optional<std::string> OriginOfURL(const std::string& url);
// A file URL, also behind "view-source:".
bool IsFile(const std::string& url);
// Nothing, empty or exactly "about:blank".
bool Untitled(const std::optional<std::string>& url);
// Whether the page shows what the bar shows.
bool ShownMatches(const std::optional<std::string>& shown, const engine::TabRef& tab);
// The emit history of the tab, made on first use.
std::shared_ptr<VeltoPageEmits> EmitsOf(const engine::TabRef& tab);

// The veiled tabs (held weakly: an entry goes with its tab) and the veil of one, or null.
using VeilTable = std::map<std::weak_ptr<engine::ZozuvIzirTab>, std::shared_ptr<VeltoEarlyVeil>, std::owner_less<>>;
VeilTable& Veils();
std::shared_ptr<VeltoEarlyVeil> VeilOf(const engine::TabRef& tab);

// Tabs whose page left an early window's cover without a shield in the last 10 s; a bar report
// for one of them is checked although it has no veil. Held weakly.
using WeakTabs = std::set<std::weak_ptr<engine::ZozuvIzirTab>, std::owner_less<>>;
WeakTabs& Watched();

// Veils the tab's page (keeping `token` as its input block, or taking a new one) and checks it
// against the bar at once.
void CarryShield(const engine::TabRef& tab, engine::InputBlockRef token, const std::optional<std::string>& shown);
// An early window's cover went with `tab` in it: a page the UI's view adopted is watched for 10 s
// and checked against its bar; a shielded page, or the small window's link page, is veiled with
// the cover's input block, so its input stays blocked.
void VeilDroppedPage(const EarlyShownRef& record, const engine::TabRef& tab, engine::InputBlockRef token);

}  // namespace velto_early_window
