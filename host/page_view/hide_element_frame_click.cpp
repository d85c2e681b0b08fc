/*
 * Starts the hide-element frame click for each profile the blocking extension runs in. A hidden
 * extension page runs a script that polls the background page for the recorded menu click. A
 * shared Request ties the script's answer to a 6 s timer, and only the first finish() call acts.
 * It closes the page, frees its registry slot, and hands a valid tab id, page URL and frame id to
 * the live page views until one accepts.
 */
#include "host/page_view/hide_element_frame_click.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/content_blocker.h"
#include "host/page_view/velto_web_view.h"
#include "host/profiles.h"
#include "platform/foundation/dispatch.h"

namespace velto_hide_element {

namespace {

using velto::Value;
namespace cb = velto_content_blocker;

// Polls the background page for the click record the extension keeps (3 s at most; a record
// older than 5 s doesn't count), takes it, and posts {value} or {error} as "result".
constexpr const char* kScript =
    "new Promise((resolve) => {  const until = Date.now() + 3000;  const look = () => {    const ublock = "
    "chrome.extension.getBackgroundPage()?.\xC2\xB5" "Block;    const click = ublock?.veltoHideElementFrameClick;    if "
    "(click && Date.now() - click.at < 5000) {      ublock.veltoHideElementFrameClick = null;      return "
    "resolve({tabId: click.tabId, pageUrl: click.pageUrl, frameId: click.frameId});    }    if (Date.now() > until) "
    "return resolve(null);    setTimeout(look, 25);  };  look();}).then((v) => post('result', JSON.stringify({value: "
    "v})), (e) => post('result', JSON.stringify({error: String(e && e.message || e)})))";

// Shared by the script callback and the timer; finished makes whichever comes second do nothing.
struct Request {
  bool finished = false;
  std::string key;
  cb::PageRef page;
};

void finish(const std::shared_ptr<Request>& request, const Value& answer) {
  if (request->finished) return;
  request->finished = true;
  request->page->fail("done");
  auto& pages = cb::Pages();
  // The registry entry is removed only while it still holds this page, so a newer page under the
  // same key stays.
  if (auto it = pages.find(request->key); it != pages.end() && it->second == request->page) pages.erase(it);
  if (!answer.isObject()) return;
  const Value* tabId = answer.asObject().find("tabId");
  const Value* pageURL = answer.asObject().find("pageUrl");
  // A null or error answer, a tab id that isn't a number, or an empty or non-string URL starts
  // nothing.
  if (!tabId || !tabId->isNumber() || !pageURL || !pageURL->isString() || pageURL->asString().empty()) return;
  // Engine tab ids are 32-bit; anything else names no tab.
  double id = tabId->asDouble();
  // Written as a negated range test so that NaN is rejected too.
  if (!(id >= std::numeric_limits<int32_t>::min() && id <= std::numeric_limits<int32_t>::max())) return;
  const Value* frame = answer.asObject().find("frameId");
  int64_t frameId = -1;
  // A missing or non-number frame id, or one of magnitude 9e15 or more, becomes -1. The bound
  // keeps the value an exact integer that fits int64.
  if (frame && frame->isNumber() && std::fabs(frame->asDouble()) < 9e15) frameId = static_cast<int64_t>(frame->asDouble());
  for (const auto& view : velto_web_view::LiveViews())
    if (view->startPickerForFrameClickInTab(static_cast<int32_t>(id), pageURL->asString(), frameId)) break;
}

}  // namespace

void StartFrameClick() {
  const std::vector<std::string> names = cb::LoadedProfiles();
  for (const std::string& name : names) {
    engine::ProfileRef profile = velto_host::LoadedProfile(name);
    if (!profile) continue;
    std::string key = "hide-element:" + name;
    auto& pages = cb::Pages();
    // A profile whose page is still alive is skipped, giving one request per profile at a time.
    if (auto it = pages.find(key); it != pages.end() && it->second && !it->second->dead()) continue;
    cb::PageRef page = cb::HiddenPage(key, name, profile, cb::ExtensionId(), "blank.html");
    if (!page) continue;
    auto request = std::make_shared<Request>(Request{false, key, page});
    page->run(kScript, [request](Value value, std::optional<std::string> error) {
      finish(request, error ? Value() : value);
    });
    // Ends a request whose script never answered; after a finished one it does nothing.
    dispatch::Queue::main().after(std::chrono::seconds(6), [request] { finish(request, Value()); });
  }
}

}  // namespace velto_hide_element
