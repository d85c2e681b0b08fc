/*
 * Implements the VeltoDialogs functions: `confirm`, `choose` and `prompt` build an NSAlert, while
 * `pickFiles` and `pickFolder` run an NSOpenPanel, and each settles its promise from a completion
 * handler. `confirm`, `choose` and `prompt` first ask `testAnswer`. In a flagged test instance,
 * `testAnswer` writes the options to dialog.json and answers from dialog.json.pick without showing
 * anything. `present` runs an alert as a sheet on an on-screen window, or else
 * application-modally. It records shown-only sheets in a main-thread registry that
 * `dismissShownOnly` walks. Each alert's completion handler removes it from that registry before
 * resolving.
 */
#include "shell/services/dialogs_module.h"

#include <unistd.h>

#include <algorithm>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "platform/modules/convert.h"
#include "platform/appkit/panels.h"
#include "shell/declarations.h"
#include "shell/declared_records.h"
#include "shell/windows/window_manager.h"
#include "shell/services/services_host.h"

namespace {

using velto::Value;

// One entry per shown-only sheet in flight. The window is held weakly, so an entry doesn't keep
// its window alive. `key` is the caller's dismissKey and may be none.
struct ShownOnly {
  std::weak_ptr<appkit::NSWindow> window;
  std::shared_ptr<appkit::NSAlert> alert;
  std::optional<std::string> key;
};
std::vector<ShownOnly>& registry() {
  static std::vector<ShownOnly> entries;  // main thread only
  return entries;
}
// Removes every entry for `alert`, and does nothing if there is none. Completion handlers call it
// so answered or dismissed alerts drop out of the registry.
void unregister(const std::shared_ptr<appkit::NSAlert>& alert) {
  auto& r = registry();
  r.erase(std::remove_if(r.begin(), r.end(), [&](const ShownOnly& e) { return e.alert == alert; }), r.end());
}

// No id, an unknown id, a hidden window and a miniaturized one all count as not on screen and give
// null.
appkit::WindowRef onScreenWindow(const std::optional<std::string>& id) {
  if (!id) return nullptr;
  appkit::WindowRef w = WindowManager::shared().window(*id);
  if (!w || !w->isVisible() || w->isMiniaturized()) return nullptr;
  return w;
}

bool isBackground() {
  // An unset background hook counts as foreground.
  auto host = services::ServicesHost::current();
  return host.background && host.background();
}

// The answer a test instance gives from "dialog.json.pick", after writing what it was asked.
std::optional<std::string> testAnswer(const char* kind, Value::Object options) {
  // A missing hook, a non-test instance or an absent "appDialog" flag each give no answer, and the
  // real dialog is shown.
  auto host = services::ServicesHost::current();
  if (!host.testInstance || !host.testInstance() || !host.testFlag || !host.testFlag("appDialog")) return std::nullopt;
  auto folder = host.dataDirectory ? host.dataDirectory() : std::nullopt;
  // Without a data folder there is nowhere to write the request or read a pick.
  if (!folder || folder->empty()) return std::nullopt;
  std::string file = velto::files::joinPath(*folder, "dialog.json");
  // Adds the dialog kind to the written record, for example "confirm", so a reader of dialog.json
  // can tell which dialog asked.
  options.set("kind", Value(kind));
  velto::JSONWriteOptions pretty;
  pretty.pretty = true;
  pretty.sortedKeys = true;
  (void)velto::files::atomicReplace(file, velto::JSONText(Value(options), pretty));
  // The answer is read from the .pick file, capped at 1 << 20 bytes. A missing or unreadable file
  // gives no answer, and the real dialog proceeds.
  std::string pick = file + ".pick";
  auto read = velto::files::readBounded(pick, 1 << 20);
  if (read.status != velto::files::ReadStatus::ok) return std::nullopt;
  ::unlink(pick.c_str());
  // The pick file is deleted once read, so each file answers one dialog. Whitespace is trimmed, so
  // "confirm, suppress\n" loses its newline.
  return velto::strings::trim(read.contents, velto::strings::kWhitespace);
}

// Converts an options record through the module conversion. Anything that isn't an object becomes
// an empty object.
template <typename R>
Value::Object asDictionary(const R& record) {
  Value v = modules::toValue(record);
  return v.isObject() ? v.asObject() : Value::Object{};
}

// With a window, the alert runs as a sheet and `done` is called later. Without one, it runs
// application-modally and `done` is called before `present` returns. Only sheets are registered,
// so a shown-only request that falls back to a modal can't be dismissed by key.
void present(const std::shared_ptr<appkit::NSAlert>& alert, const appkit::WindowRef& window, bool shownOnly,
             const std::optional<std::string>& key, std::function<void(long)> done) {
  if (shownOnly && window) registry().push_back({window, alert, key});
  if (window) {
    alert->beginSheetModalForWindow(window, std::move(done));
  } else {
    done(alert->runModal());
  }
}

Value::Object confirmRecord(bool confirmed, bool suppressed) {
  Value::Object out;
  out.set("confirmed", Value(confirmed));
  out.set("suppressed", Value(suppressed));
  return out;
}

void confirm(shell::ConfirmOptions o, modules::Promise promise) {
  if (auto answer = testAnswer("confirm", asDictionary(o))) {
    // Test answers are comma-separated words. "confirm" and "suppress" set their fields, and other
    // words are ignored, so an empty answer resolves both false.
    bool confirmed = false, suppressed = false;
    for (const auto& part : velto::strings::split(*answer, ",")) {
      std::string word = velto::strings::trim(part);
      confirmed = confirmed || word == "confirm";
      suppressed = suppressed || word == "suppress";
    }
    promise.resolve(Value(confirmRecord(confirmed, suppressed)));
    return;
  }
  // A shown-only confirmation in a background instance, or without its window on screen, resolves
  // with `unshown` and presents nothing.
  if (o.onlyIfShown && (isBackground() || !onScreenWindow(o.windowId))) {
    auto out = confirmRecord(false, false);
    out.set("unshown", Value(true));
    promise.resolve(Value(out));
    return;
  }
  // A request that isn't shown-only still becomes a sheet when its window happens to be on screen.
  appkit::WindowRef window = onScreenWindow(o.windowId);
  // `sheetOnly` refuses with `unavailable` instead of falling back to an application-modal alert.
  if (!window && o.sheetOnly) {
    auto out = confirmRecord(false, false);
    out.set("unavailable", Value(true));
    promise.resolve(Value(out));
    return;
  }
  auto alert = std::make_shared<appkit::NSAlert>();
  alert->messageText = o.title;
  alert->informativeText = o.message;
  // Confirm is added first, so NSAlertFirstButtonReturn means confirmed. The destructive styling
  // applies to that same first button.
  alert->addButtonWithTitle(o.confirmTitle);
  alert->addButtonWithTitle(o.cancelTitle);
  alert->firstButtonHasDestructiveAction = o.destructive;
  if (o.suppression) alert->showsSuppressionButton = true;
  // The handler keeps `alert` alive to read its suppression box after closing and to unregister
  // it. As the tests show, a dismissal by key resolves it unconfirmed.
  present(alert, window, o.onlyIfShown, o.dismissKey, [alert, promise](long response) {
    unregister(alert);
    promise.resolve(Value(confirmRecord(response == appkit::NSAlertFirstButtonReturn, alert->suppressed)));
  });
}

Value::Object choiceRecord(int64_t choice) {
  Value::Object out;
  out.set("choice", Value(choice));
  return out;
}

void choose(shell::ChooseOptions o, modules::Promise promise) {
  auto count = static_cast<int64_t>(o.choices.size());
  if (auto answer = testAnswer("choose", asDictionary(o))) {
    int64_t index = -1;
    // A test answer is first matched against the choice titles, then read as an index if it holds
    // only digits and minus signs. For example, with choices A and B, "B" gives 1, while "7" is
    // out of range and gives -1.
    auto found = std::find(o.choices.begin(), o.choices.end(), *answer);
    if (found != o.choices.end()) {
      index = found - o.choices.begin();
    } else if (!answer->empty() && answer->find_first_not_of("0123456789-") == std::string::npos) {
      // `stoll` can still throw, for text such as "-" or a number too long for int64_t. Either
      // case counts as no choice.
      try {
        index = std::stoll(*answer);
      } catch (...) {
        index = -1;
      }
    }
    promise.resolve(Value(choiceRecord(index >= 0 && index < count ? index : -1)));
    return;
  }
  // With no buttons there is nothing to show, so the answer is -1 at once.
  if (count == 0) {
    promise.resolve(Value(choiceRecord(-1)));
    return;
  }
  if (o.onlyIfShown && (isBackground() || !onScreenWindow(o.windowId))) {
    auto out = choiceRecord(-1);
    out.set("unshown", Value(true));
    promise.resolve(Value(out));
    return;
  }
  auto alert = std::make_shared<appkit::NSAlert>();
  alert->messageText = o.title;
  alert->informativeText = o.message;
  for (const auto& c : o.choices) alert->addButtonWithTitle(c);
  // `noDefault` clears the first button's key equivalent, so Return no longer picks it.
  if (o.noDefault) alert->setButtonKeyEquivalent(0, "");
  // An out-of-range `cancelChoice` is ignored entirely, leaving no Escape key and no initial
  // responder.
  if (o.cancelChoice && *o.cancelChoice >= 0 && *o.cancelChoice < count) {
    alert->setButtonKeyEquivalent(static_cast<size_t>(*o.cancelChoice), std::string(1, '\x1b'));
    alert->initialFirstResponderButton = static_cast<size_t>(*o.cancelChoice);
  }
  present(alert, onScreenWindow(o.windowId), o.onlyIfShown, o.dismissKey, [alert, promise, count](long response) {
    unregister(alert);
    // Buttons answer consecutive codes from NSAlertFirstButtonReturn, so the offset is the choice
    // index. For example, the third button gives 2. Any code outside 0..count-1, as from a
    // dismissal, becomes -1.
    int64_t index = response - appkit::NSAlertFirstButtonReturn;
    promise.resolve(Value(choiceRecord(index >= 0 && index < count ? index : -1)));
  });
}

void prompt(shell::PromptOptions o, modules::Promise promise) {
  if (auto answer = testAnswer("prompt", asDictionary(o))) {
    // An empty test answer resolves null, the same as a blank entry in the real prompt.
    promise.resolve(answer->empty() ? Value() : Value(*answer));
    return;
  }
  auto alert = std::make_shared<appkit::NSAlert>();
  alert->messageText = o.title;
  alert->informativeText = o.message;
  alert->addButtonWithTitle(o.confirmTitle.empty() ? "OK" : o.confirmTitle);
  alert->addButtonWithTitle("Cancel");
  alert->accessoryTextField = appkit::NSAlert::TextField{o.value, o.placeholder.value_or(""), {260, 24}, true};
  // Prompts are passed as not shown-only, so they are never registered and `dismissShownOnly`
  // can't end them.
  present(alert, onScreenWindow(o.windowId), false, std::nullopt, [alert, promise](long response) {
    // Text is trimmed before the blank check, so whitespace alone resolves null, as does any
    // button but the first.
    std::string text = velto::strings::trim(alert->accessoryTextField->stringValue, velto::strings::kWhitespace);
    if (response == appkit::NSAlertFirstButtonReturn && !text.empty()) {
      promise.resolve(Value(text));
    } else {
      promise.resolve(Value());
    }
  });
}

// A string that already parses as a file URL is kept as is; a plain path is turned into one.
// `pathOf` goes the other way and returns a non-file URL unchanged.
std::string fileURL(const std::string& path) {
  return velto::strings::fileURLPath(path) ? path : velto::strings::fileURL(path);
}
std::string pathOf(const std::string& url) { return velto::strings::fileURLPath(url).value_or(url); }

void pickFiles(modules::Promise promise) {
  auto panel = appkit::NSOpenPanel::openPanel();
  panel->allowsMultipleSelection = true;
  panel->canChooseDirectories = false;
  panel->canChooseFiles = true;
  // Cancel resolves an empty array, not null.
  panel->beginWithCompletionHandler([panel, promise](long response) {
    Value::Array urls;
    if (response == appkit::NSModalResponseOK)
      for (const auto& u : panel->URLs) urls.push_back(Value(fileURL(u)));
    promise.resolve(Value(urls));
  });
}

void pickFolder(std::optional<std::string> start, std::optional<std::string> promptTitle, modules::Promise promise) {
  auto panel = appkit::NSOpenPanel::openPanel();
  panel->canChooseDirectories = true;
  panel->canChooseFiles = false;
  panel->canCreateDirectories = true;
  panel->allowsMultipleSelection = false;
  if (promptTitle) panel->prompt = *promptTitle;
  // A non-empty start gets a trailing slash before conversion, so the URL names a folder. An empty
  // start stays empty.
  if (start) panel->directoryURL = fileURL(start->empty() || start->back() == '/' ? *start : *start + "/");
  panel->beginWithCompletionHandler([panel, promise](long response) {
    // Cancel, or OK with no URL, resolves null. The answer is a path, unlike the URLs from
    // `pickFiles`.
    if (response == appkit::NSModalResponseOK && !panel->URLs.empty()) {
      promise.resolve(Value(pathOf(panel->URLs.front())));
    } else {
      promise.resolve(Value());
    }
  });
}

}  // namespace

void DialogsModule::dismissShownOnly(const std::optional<std::string>& key) {
  // Alerts are gathered first because answering one may run its completion handler, which
  // unregisters it and would change the registry during the loop. With no key every entry matches;
  // with a key, only entries registered under that same key match.
  std::vector<std::shared_ptr<appkit::NSAlert>> ended;
  for (const auto& e : registry())
    if (e.key == key || !key) ended.push_back(e.alert);
  for (const auto& alert : ended)
    if (alert->isShowing()) alert->answer(0);
}

// Binds each declared DialogsNative function and the `dismissesShownOnly` constant; `finish` is
// called once everything is bound.
modules::ModuleDefinition DialogsModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::DialogsNative(), d);
  declared.constant("dismissesShownOnly", Value(true))
      .implement("confirm", confirm)
      .implement("dismissShownOnly",
                 [](std::optional<std::string> key) { dismissShownOnly(key); })
      .implement("choose", choose)
      .implement("prompt", prompt)
      .implement("pickFiles", pickFiles)
      .implement("pickFolder", pickFolder);
  declared.finish();
  return d;
}
