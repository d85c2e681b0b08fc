// The page context menu's commands: opening URLs in new tabs and windows, copying addresses,
// scripts on the clicked media element (loop, controls, its current frame), sharing, searching
// and the UI's own page items.
#include "base/encoding.h"
#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "host/launch_config.h"
#include "platform/appkit/application.h"
#include "platform/appkit/panels.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/window.h"
#include "platform/webkit/content_world.h"
#include "webkit/webkit_downloads.h"
#include "webkit/webkit_menu_commands.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

using velto::Value;
using Share = WebKitMenuTarget::Share;

namespace WebKitMenuCommands {

namespace {

// Script prefix that sets `m` to one media element, using the arguments x, y and src. It takes the
// video or audio under the point if src is empty or the element is named by src. Otherwise it
// takes the first element whose currentSrc or src equals src, or else the page's only media
// element. If none qualifies it returns null, so the appended action never runs. `named` is false
// for an empty src, so with two elements and none at the point the answer is null.
constexpr const char* kLocator =
    "const at = (document.elementFromPoint(x, y) || { closest: () => null }).closest('video, audio');\n"
    "const all = Array.from(document.querySelectorAll('video, audio'));\n"
    "const named = (e) => src !== '' && (e.currentSrc === src || e.src === src);\n"
    "const m = (at && (src === '' || named(at))) ? at : (all.find(named) || (all.length === 1 ? all[0] : null)); "
    "if (!m) return null;\n";

}  // namespace

// Emits openWindow only when a URL is present and opensFromPage accepts it for the clicked page.
// The disposition is passed through unchanged (the test sees "window"), and userGesture true marks
// the request as the user's own act.
void open(WebKitTab& tab, const WebKitMenuTarget& target, const std::optional<std::string>& url,
          const std::string& disposition) {
  if (!url || !opensFromPage(*url, target.page)) return;
  tab.emit("openWindow", Value::Object{{"url", *url}, {"disposition", disposition}, {"userGesture", true}});
}

// An absent URL copies nothing and leaves the pasteboard as it was.
void copyURLAddress(const std::optional<std::string>& url) {
  if (url) copyAddress(*url);
}

// The locator comes first, so the action text can use `m` and must itself return the answer; the
// joined text runs as the body of callAsyncJavaScript's function.
std::string mediaScript(const std::string& action) { return std::string(kLocator) + action; }

// Calls completion exactly once: with nullopt when there is no web view or the script reports an
// error, otherwise with the script's answer, which is a null Value when no element was found. The
// arguments x, y and src feed the locator, and a missing media URL becomes "" so only the point
// and the single-element fallback can select.
void onMedia(WebKitTab& tab, const WebKitMenuTarget& target, const std::string& action,
             std::function<void(std::optional<Value>)> completion) {
  if (!tab.webView) return completion(std::nullopt);
  // Script runs in the main frame here: the clicked frame can't be chosen.
  tab.webView->callAsyncJavaScript(mediaScript(action),
                                   Value::Object{{"x", target.pointInPage.x},
                                                 {"y", target.pointInPage.y},
                                                 {"src", target.media.value_or("")}},
                                   webkit::WKContentWorld::world("velto"),
                                   [completion](Value answer, std::optional<std::string> error) {
                                     // A script error and a missing web view both reach the caller
                                     // as nullopt, so callers cannot tell them apart.
                                     if (error) return completion(std::nullopt);
                                     completion(std::move(answer));
                                   });
}

// Accepts only a string answer that parses as a data URL and whose whole text begins with
// "data:image/png;base64", then base64-decodes the content. "data:image/png;base64,UE5H" yields
// "PNG", a jpeg data URL or one with no comma yields nullopt, and content like "@@@" fails to
// decode and yields nullopt.
std::optional<std::string> frameBytes(const std::optional<Value>& answer) {
  if (!answer || !answer->isString()) return std::nullopt;
  const std::string& text = answer->asString();
  auto content = velto::url::dataContent(text);
  if (!content || !text.starts_with("data:image/png;base64")) return std::nullopt;
  auto bytes = velto::encoding::base64Decode(*content);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Takes the last segment of the media URL's path and drops its final extension.
// ".../clips/beach.mp4?x=1" gives "beach", since the query is not part of the path. "Video Frame"
// is used when media is absent, does not parse, or ends in "/".
std::string frameName(const std::optional<std::string>& media) {
  auto url = media ? velto::url::parse(*media) : std::nullopt;
  if (!url) return "Video Frame";
  std::string path = url->path;
  std::string last = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  size_t dot = last.rfind('.');
  // `dot > 0` keeps a name that only starts with a dot, such as ".mp4", whole instead of emptying
  // it.
  if (dot != std::string::npos && dot > 0) last = last.substr(0, dot);
  return last.empty() ? "Video Frame" : last;
}

// On success the general pasteboard is cleared and holds only the PNG bytes; when there is no
// frame (audio answers null) nothing changes.
void copyVideoFrame(WebKitTab& tab, const WebKitMenuTarget& target) {
  onMedia(tab, target, kFrameCapture, [](std::optional<Value> answer) {
    auto bytes = frameBytes(answer);
    if (!bytes) return;
    appkit::NSPasteboard& pasteboard = appkit::NSPasteboard::generalPasteboard();
    pasteboard.clearContents();
    pasteboard.setData(*bytes, appkit::NSPasteboardTypePNG);
  });
}

// The name is fixed before the script runs. The callback holds only a weak pointer, so a tab
// closed in the meantime is not kept alive and no panel is shown for it.
void saveVideoFrame(WebKitTab& tab, const WebKitMenuTarget& target) {
  std::string name = frameName(target.media);
  if (!tab.webView) return;
  std::weak_ptr<WebKitTab> weak = tab.self();
  onMedia(tab, target, kFrameCapture, [weak, name](std::optional<Value> answer) {
    auto tab = weak.lock();
    auto bytes = frameBytes(answer);
    auto window = tab ? tab->window() : nullptr;
    if (!bytes || !window) return;
    // In background launch mode no modal panel is opened; only the file name that would have been
    // offered is logged.
    if (VeltoLaunchConfig::shared().background()) {
      velto::log::line("[webkit] ", "save panel (background mode, not shown): " + name + ".png");
      return;
    }
    auto panel = appkit::NSSavePanel::savePanel();
    panel->nameFieldStringValue = name + ".png";
    panel->allowedContentTypes = {"public.png"};
    std::optional<std::string> source;
    // The page URL is recorded as the download's source only when it is non-empty.
    if (tab->webView && !tab->webView->URL().empty()) source = tab->webView->URL();
    // Profile and bytes are copied into the sheet's callback so saving does not need the tab once
    // the panel closes.
    std::string profile = tab->profile;
    std::string png = *bytes;
    panel->beginSheetModalForWindow(window, [panel, png, source, profile](long response) {
      if (response != appkit::NSModalResponseOK) return;
      std::optional<std::string> path;
      // The panel URL is used as is when it is an absolute path, otherwise it must parse as a URL
      // with a file path; if neither works nothing is written.
      if (!panel->URL.empty() && panel->URL.front() == '/') path = panel->URL;
      else if (auto url = velto::url::parse(panel->URL)) path = url->filePath();
      if (!path) return;
      // The file is replaced atomically with mode 0644, and it is marked as downloaded only if the
      // write succeeded.
      auto written = velto::files::atomicReplace(*path, png, 0644);
      if (written.ok()) WebKitDownloads::markDownloaded(*path, source, std::nullopt, profile);
    });
  });
}

// Builds the share payload for one kind; missing optional URLs become "". Video and audio use
// raw(kind) as their kind name, and the final empty object is reached only for a value outside the
// enum.
Value::Object shareRecord(const WebKitMenuTarget& target, Share kind) {
  switch (kind) {
    case Share::text: return {{"kind", "text"}, {"text", target.selection}};
    case Share::link: return {{"kind", "link"}, {"url", target.link.value_or("")}, {"title", target.linkText}};
    case Share::image: return {{"kind", "image"}, {"url", target.image.value_or("")}};
    case Share::video:
    case Share::audio: return {{"kind", WebKitMenuTarget::raw(kind)}, {"url", target.media.value_or("")}};
    case Share::page: return {{"kind", "page"}, {"url", target.page.value_or("")}, {"title", target.pageTitle}};
  }
  return {};
}

void share(WebKitTab& tab, const WebKitMenuTarget& target, Share kind) {
  Value::Object record = shareRecord(target, kind);
  // The command's top-level text is the selection only for a text share; every other kind sends
  // "".
  std::string text = record.contains("text") && record["text"].isString() ? record["text"].asString() : "";
  // The anchor is a 2 by 2 box centred on the click point: a point of (100, 50) gives [99, 49, 2,
  // 2].
  tab.emit("command", Value::Object{{"command", "share"},
                                    {"text", text},
                                    {"share", Value(std::move(record))},
                                    {"anchor", Value::array({target.point.x - 1, target.point.y - 1, 2.0, 2.0})}});
}

void search(WebKitTab& tab, const WebKitMenuTarget& target) {
  // Modifier keys come from the event being handled; with no current event the flags are 0 and all
  // three keys report false.
  appkit::EventRef event = appkit::NSApplication::shared().currentEvent();
  uint64_t flags = event ? event->modifierFlags() : 0;
  namespace mods = appkit::NSEventModifierFlags;
  tab.emit("command", Value::Object{{"command", "search"},
                                    {"text", target.selection},
                                    {"modifier", Value::Object{{"metaKey", (flags & mods::command) != 0},
                                                               {"shiftKey", (flags & mods::shift) != 0},
                                                               {"altKey", (flags & mods::option) != 0}}}});
}

// Forwards a UI page item by sending its id as the command, with empty text.
void pageItem(WebKitTab& tab, const std::string& id) {
  tab.emit("command", Value::Object{{"command", id}, {"text", ""}});
}

}  // namespace WebKitMenuCommands
