/*
 * Answers file panels, alerts and menus without showing them, by replacing their runtime methods,
 * and records each answer in the activation log. A panel goes first to the file arms, when any are
 * armed and the call comes through the page engine's framework. Failing that, a background
 * instance answers from a one-shot answer file in its data folder, while an ordinary instance
 * shows the panel as usual. An answer sets the panel's URL and URLs as if the user had chosen the
 * files, and completion handlers run later on the main queue.
 */
#include "host/diagnostics/background_answers.h"

#include <unistd.h>

#include <cstdio>
#include <functional>

#include "base/strings.h"
#include "base/files.h"
#include "host/diagnostics/activation_log.h"
#include "host/diagnostics/instance.h"
#include "host/file_arms.h"
#include "platform/foundation/dispatch.h"
#include "platform/runtime/replace_method.h"

namespace velto_host::diagnostics {
namespace {

using appkit::NSOpenPanel;
using appkit::NSSavePanel;
using appkit::WindowRef;
using runtime::Implementation;
using runtime::Object;
namespace sel = appkit::sel;

// The stand-in's panels are not windows; a free-standing panel floats at the modal-panel level.
constexpr long kFreePanelLevel = appkit::NSWindowLevel::modalPanel;
// Byte bound handed to readBounded for the answer file; any read not reported ok yields no picks.
constexpr size_t kAnswerFileLimit = 1 << 20;

// Join({"a", "b"}, ", ") gives "a, b"; an empty list gives an empty string.
std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
  return out;
}

std::string FileURL(const std::string& path) { return velto::strings::fileURL(path); }

bool IsOpen(const NSSavePanel& panel) { return dynamic_cast<const NSOpenPanel*>(&panel) != nullptr; }

// Zero picks reads as "cancelled"; two read as "chose 2".
std::string Outcome(size_t picks) { return picks ? "chose " + std::to_string(picks) : "cancelled"; }

// The panel reads as if the user had chosen the files.
void ReturnPicks(NSSavePanel& panel, const std::vector<std::string>& files) {
  // With no picks the panel's URL is left untouched; otherwise the first pick becomes URL, and an
  // open panel also gets every pick in URLs.
  if (files.empty()) return;
  panel.URL = files.front();
  if (auto* open = dynamic_cast<NSOpenPanel*>(&panel)) open->URLs = files;
}

// Returns false and leaves response untouched unless panels are armed, the stack passes through
// the page engine's framework and ArmedPanelPicks reports the panel handled. A handled panel with
// no files is answered as cancelled.
bool AnswerArmed(NSSavePanel& panel, const WindowRef& parent, const std::string& kind, long& response) {
  if (!HasArmedPanels() || !FromChromium(StackSymbols())) return false;
  bool handled = false;
  std::string note;
  auto self = std::static_pointer_cast<NSSavePanel>(panel.shared_from_this());
  auto files = ArmedPanelPicks(self, parent, handled, note);
  if (!handled) return false;
  size_t count = files ? files->size() : 0;
  LogActivation(std::string(IsOpen(panel) ? "open" : "save") + " panel (not shown): " + kind + " | armed " + note + " " +
                Outcome(count));
  if (files) ReturnPicks(panel, *files);
  response = count ? appkit::NSModalResponseOK : appkit::NSModalResponseCancel;
  return true;
}

// The file is deleted only after a successful read, so each answer file answers one panel; a
// missing or unreadable file gives no picks and stays in place.
std::vector<std::string> ReadAnswerFile() {
  std::vector<std::string> picks;
  auto path = InDataFolder("file-chooser.txt");
  if (!path) return picks;
  auto read = velto::files::readBounded(*path, kAnswerFileLimit);
  if (read.status != velto::files::ReadStatus::ok) return picks;
  unlink(path->c_str());
  return AnswerFilePicks(read.contents);
}

// Logs what the panel asked for: parent window, selection options or the length of the name field,
// allowed types. It answers OK only when the answer file gave picks, and Cancel otherwise.
long AnswerPanel(NSSavePanel& panel, const WindowRef& parent, const std::string& kind) {
  auto picks = ReadAnswerFile();
  std::vector<std::string> parts;
  parts.push_back(std::string(IsOpen(panel) ? "open" : "save") + " panel (not shown): " + kind);
  if (parent) {
    parts.push_back("parent " + parent->className() + " #" + std::to_string(parent->windowNumber()) +
                    (parent->isVisible() ? "" : " (hidden)"));
  }
  if (auto* open = dynamic_cast<NSOpenPanel*>(&panel)) {
    char text[96];
    std::snprintf(text, sizeof text, "multiple=%d files=%d directories=%d", open->allowsMultipleSelection ? 1 : 0,
                  open->canChooseFiles ? 1 : 0, open->canChooseDirectories ? 1 : 0);
    parts.push_back(text);
  } else {
    parts.push_back("name of " + std::to_string(panel.nameFieldStringValue.size()) + " characters");
  }
  // A panel with no allowed types is logged as "*".
  std::string types = panel.allowedContentTypes.empty() ? "*" : Join(panel.allowedContentTypes, ",");
  parts.push_back("types=" + types + " others=" + (panel.allowsOtherFileTypes ? "1" : "0"));
  LogActivation(Join(parts, " | ") + " | " + Outcome(picks.size()));
  ReturnPicks(panel, picks);
  return picks.empty() ? appkit::NSModalResponseCancel : appkit::NSModalResponseOK;
}

// Armed files first; then, in a background instance, the answer file; none: not answered.
bool Answer(NSSavePanel& panel, const WindowRef& parent, const std::string& kind, bool background, long& response) {
  if (AnswerArmed(panel, parent, kind, response)) return true;
  if (!background) return false;
  response = AnswerPanel(panel, parent, kind);
  return true;
}

// A null handler is dropped; otherwise it is queued on the main queue with the response instead of
// being called directly.
void Later(std::function<void(long)> done, long response) {
  if (!done) return;
  dispatch::Queue::main().async([done = std::move(done), response] { done(response); });
}

// Each of the three replacements falls back to the original with the same arguments when Answer
// declines, which happens in an ordinary instance with nothing armed.
void ReplacePanelMethods(runtime::Class& cls, bool background) {
  velto_runtime::ReplaceMethod(
      &cls, sel::beginSheetModalForWindow,
      [background](Implementation<void(const WindowRef&, std::function<void(long)>)> previous) {
        return [previous, background](Object& self, const WindowRef& window, std::function<void(long)> done) {
          long response = 0;
          if (Answer(static_cast<NSSavePanel&>(self), window, "sheet", background, response)) Later(std::move(done), response);
          else previous(self, window, std::move(done));
        };
      });
  velto_runtime::ReplaceMethod(
      &cls, sel::beginWithCompletionHandler, [background](Implementation<void(std::function<void(long)>)> previous) {
        return [previous, background](Object& self, std::function<void(long)> done) {
          long response = 0;
          std::string kind = "free-standing, level " + std::to_string(kFreePanelLevel);
          if (Answer(static_cast<NSSavePanel&>(self), nullptr, kind, background, response)) Later(std::move(done), response);
          else previous(self, std::move(done));
        };
      });
  velto_runtime::ReplaceMethod(&cls, sel::runModal, [background](Implementation<long()> previous) {
    return [previous, background](Object& self) {
      long response = 0;
      if (Answer(static_cast<NSSavePanel&>(self), nullptr, "app-modal", background, response)) return response;
      return previous(self);
    };
  });
}

// Logs one line per menu, with a check mark after items that are on, then recurses into each
// submenu that has items, with the path extended, such as "context menu › View".
void ReportMenuItems(const appkit::MenuRef& menu, const std::string& path) {
  std::vector<std::string> texts;
  for (const auto& item : menu->items()) {
    if (item->isSeparatorItem() || item->title.empty()) continue;
    texts.push_back(item->title + (item->state == appkit::NSControlStateValueOn ? " ✓" : ""));
  }
  LogActivation("menu items: " + path + ": " + Join(texts, " | "));
  for (const auto& item : menu->items()) {
    if (item->isSeparatorItem() || item->title.empty()) continue;
    if (auto sub = item->submenu(); sub && sub->numberOfItems() > 0) ReportMenuItems(sub, path + " › " + item->title);
  }
}

}  // namespace

// Splits on either line ending, so CRLF leaves an empty line in between, which take drops; the
// last line needs no terminator. Example: "/a\r\n~/b\n/c" yields file URLs for /a and /c only.
std::vector<std::string> AnswerFilePicks(const std::string& text) {
  std::vector<std::string> picks;
  std::string line;
  auto take = [&] {
    // A file URL needs an absolute path; anything else in the file is not a file to answer with.
    if (!line.empty() && line.front() == '/') picks.push_back(FileURL(line));
    line.clear();
  };
  for (char c : text) {
    if (c == '\n' || c == '\r') take();
    else line += c;
  }
  take();
  return picks;
}

// The same three replacements go on both panel classes.
void InstallPanelAnswers(bool background) {
  ReplacePanelMethods(NSOpenPanel::runtimeClass(), background);
  ReplacePanelMethods(NSSavePanel::runtimeClass(), background);
}

// Picks the last button whose key equivalent matches the checked one, else the first, and returns
// the first-button code plus that index; a match at index 1 returns NSAlertFirstButtonReturn + 1.
// With no buttons the log names "OK" and index 0 is returned.
long AnswerAlert(appkit::NSAlert& alert, const std::string& kind) {
  const auto& buttons = alert.buttons();
  const auto& keys = alert.buttonKeyEquivalents();
  size_t chosen = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == "\x1b") chosen = i;
  }
  std::string title = buttons.empty() ? "OK" : buttons[chosen];
  LogActivation("alert (not shown): " + kind + " | \"" + alert.messageText + "\" | \"" + alert.informativeText +
                "\" | buttons " + Join(buttons, ", ") + " | chose " + title);
  return appkit::NSAlertFirstButtonReturn + static_cast<long>(chosen);
}

void InstallAlertAnswers() {
  runtime::Class& cls = appkit::NSAlert::runtimeClass();
  velto_runtime::ReplaceMethodWith(&cls, sel::runModal,
                                   [](Object& self) { return AnswerAlert(static_cast<appkit::NSAlert&>(self), "app-modal"); });
  velto_runtime::ReplaceMethodWith(&cls, sel::beginSheetModalForWindow,
                                   [](Object& self, const WindowRef&, std::function<void(long)> done) {
                                     Later(std::move(done), AnswerAlert(static_cast<appkit::NSAlert&>(self), "sheet"));
                                   });
}

// Logs the top-level titles, then the whole tree, then sends menuWillOpen and menuDidClose to the
// delegate, each only if it responds, so the delegate sees an open and a close without any menu
// shown.
void ReportMenu(const appkit::MenuRef& menu, const std::string& kind) {
  if (!menu) return;
  std::vector<std::string> titles;
  for (const auto& item : menu->items()) {
    if (!item->isSeparatorItem() && !item->title.empty()) titles.push_back(item->title);
  }
  LogActivation(kind + " (not shown): " + Join(titles, " | "));
  ReportMenuItems(menu, kind);
  if (auto delegate = menu->delegate()) {
    if (delegate->responds(sel::menuWillOpen)) delegate->send(sel::menuWillOpen, menu);
    if (delegate->responds(sel::menuDidClose)) delegate->send(sel::menuDidClose, menu);
  }
}

void InstallMenuAnswers() {
  // The context-menu calls are class methods and are replaced on the metaclass; the positioning
  // pop-up is an instance method and answers false.
  runtime::Class& meta = appkit::NSMenu::runtimeClass().metaclass();
  velto_runtime::ReplaceMethodWith(&meta, sel::popUpContextMenu,
                                   [](Object&, const appkit::MenuRef& menu, const appkit::EventRef&,
                                      const std::shared_ptr<appkit::NSView>&) { ReportMenu(menu, "context menu"); });
  velto_runtime::ReplaceMethodWith(&meta, sel::popUpContextMenuWithFont,
                                   [](Object&, const appkit::MenuRef& menu, const appkit::EventRef&,
                                      const std::shared_ptr<appkit::NSView>&,
                                      const std::string&) { ReportMenu(menu, "context menu"); });
  velto_runtime::ReplaceMethodWith(&appkit::NSMenu::runtimeClass(), sel::popUpMenuPositioningItem,
                                   [](Object& self, const appkit::MenuItemRef&, appkit::NSPoint,
                                      const std::shared_ptr<appkit::NSView>&) {
                                     ReportMenu(std::static_pointer_cast<appkit::NSMenu>(self.shared_from_this()),
                                                "pop-up menu");
                                     return false;
                                   });
}

}  // namespace velto_host::diagnostics
