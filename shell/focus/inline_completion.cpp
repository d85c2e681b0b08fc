#include "shell/focus/inline_completion.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "platform/appkit/text_field.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/app_context.h"
#include "platform/modules/ui_manager.h"
#include "platform/modules/view.h"
#include "platform/runtime/replace_method.h"
#include "shell/declarations.h"

namespace InlineKeep {

namespace {

using appkit::NSNotFound;
using appkit::NSRange;
using appkit::TextViewRef;

constexpr const char* kSelectionChanged = "NSTextViewDidChangeSelectionNotification";

const std::set<std::string>& removingActions() {
  static const std::set<std::string> actions{
      "delete:", "deleteBackward:", "deleteForward:", "deleteWordBackward:", "deleteWordForward:",
      "deleteToBeginningOfLine:", "deleteToEndOfLine:", "deleteToBeginningOfParagraph:", "deleteToEndOfParagraph:",
      "deleteBackwardByDecomposingPreviousCharacter:", "deleteToMark:"};
  return actions;
}

const std::set<std::string>& editingActions() {
  static const std::set<std::string> actions{"paste:", "pasteAsPlainText:", "pasteAsRichText:", "yank:", "transpose:",
                                             "transposeWords:", "capitalizeWord:", "lowercaseWord:", "uppercaseWord:"};
  return actions;
}

struct Kept {
  int64_t tag;
  std::string typed;
  std::string completion;
};

struct State {
  bool installed = false;
  std::set<int64_t> fields;
  int64_t tag = 0;
  size_t typedLength = 0;
  size_t historyLength = 0;
  std::string text;
  std::weak_ptr<appkit::NSTextView> suggesting;
  std::weak_ptr<appkit::NSTextView> editor;
  std::optional<uint64_t> watcher;
  std::mutex lock;
  std::vector<Kept> kept;
};

State& state() {
  static auto* s = new State();
  return *s;
}

bool same(const std::weak_ptr<appkit::NSTextView>& weak, const appkit::NSTextView* editor) {
  auto held = weak.lock();
  return held && held.get() == editor;
}

bool hasMarkedText(appkit::NSTextView& editor) { return editor.hasMarkedText(); }

// The untyped rest of the suggestion is exactly what is selected.
bool selectsRest(const appkit::NSTextView& editor) {
  size_t length = editor.string().size();
  size_t typed = std::min(state().typedLength, length);
  return editor.selectedRange() == NSRange{typed, length - typed};
}

void stopWatching() {
  State& s = state();
  if (s.watcher) foundation::NotificationCenter::defaultCenter().removeObserver(*s.watcher);
  s.watcher.reset();
  s.editor.reset();
}

void watch(const TextViewRef& editor) {
  stopWatching();
  State& s = state();
  if (!editor) return;
  s.editor = editor;
  std::weak_ptr<appkit::NSTextView> weak = editor;
  s.watcher = foundation::NotificationCenter::defaultCenter().addObserver(
      kSelectionChanged, static_cast<const runtime::Object*>(editor.get()), [weak](const foundation::Notification&) {
        auto e = weak.lock();
        if (!e || !same(state().editor, e.get())) return;
        if (!(e->selectedRange() == NSRange{state().typedLength, state().text.size() - state().typedLength})) stopWatching();
      });
}

void forget(int64_t tag) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.kept.erase(std::remove_if(s.kept.begin(), s.kept.end(), [tag](const Kept& k) { return k.tag == tag; }), s.kept.end());
}

bool suggestionShown(const appkit::NSTextView& editor) {
  State& s = state();
  return same(s.suggesting, &editor) && editor.string() == s.text && selectsRest(editor);
}

bool keeps(appkit::NSTextView& editor, const std::string& value, NSRange range) {
  State& s = state();
  if (!same(s.editor, &editor) || range.location != NSNotFound || hasMarkedText(editor) || editor.string() != s.text)
    return false;
  if (value.empty() || value.find_first_of(" \t\r\n\f\v") != std::string::npos) return false;
  const std::string& text = editor.string();
  size_t k = value.size();
  NSRange sel = editor.selectedRange();
  if (!(sel == NSRange{s.typedLength, text.size() - s.typedLength}) || k >= sel.length) return false;
  if (text.compare(s.typedLength, k, value) != 0) return false;
  s.typedLength += k;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.kept.push_back({s.tag, text.substr(0, s.typedLength), text.substr(s.typedLength)});
  }
  editor.setSelectedRange({s.typedLength, text.size() - s.typedLength});
  return true;
}

TextViewRef refOf(runtime::Object& self) {
  return std::static_pointer_cast<appkit::NSTextView>(self.shared_from_this());
}

// A removing action: with the suggestion on screen it first removes only the suggestion.
bool removesFirst(runtime::Object& self) {
  auto editor = refOf(self);
  if (suggestionShown(*editor) && state().typedLength < editor->string().size())
    return settle(editor, std::string(), false);
  settle(editor, std::nullopt, false);
  return false;
}

}  // namespace

int complete(const TextViewRef& editor, int64_t tag, const std::string& typed, const std::string& completion) {
  if (!editor || hasMarkedText(*editor)) return 0;
  State& s = state();
  std::string text = editor->string();
  size_t n = typed.size();
  if (text.size() < n || text.compare(0, n, typed) != 0) return 0;
  NSRange sel = editor->selectedRange();
  if (sel.location != n || sel.location + sel.length != text.size()) return 0;
  bool wasShowing = same(s.suggesting, editor.get()) && text == s.text;
  std::string tail = text.substr(n);
  int result = 1;
  if (tail != completion) {
    editor->setString(text.substr(0, n) + completion);
    result = 2;
  }
  size_t length = editor->string().size();
  size_t history = wasShowing ? std::min(n, s.historyLength) : (result == 2 && tail.empty()) ? n : length;
  editor->setSelectedRange({n, completion.size()});
  bool keepOn = s.fields.count(tag) && !completion.empty();
  forget(tag);
  s.tag = tag;
  s.typedLength = n;
  s.text = editor->string();
  watch(keepOn ? editor : nullptr);
  s.historyLength = history;
  if (history < length) {
    s.suggesting = editor;
  } else {
    s.suggesting.reset();
  }
  return result;
}

bool settle(const TextViewRef& editor, const std::optional<std::string>& typing, bool keepingSuggestion) {
  State& s = state();
  if (!editor || !same(s.suggesting, editor.get())) return false;
  s.suggesting.reset();
  if (editor->string() != s.text || hasMarkedText(*editor)) return false;
  std::string text = editor->string();
  NSRange sel = editor->selectedRange();
  size_t n = std::min(s.typedLength, text.size());
  size_t h = std::min(s.historyLength, n);
  bool onSuggestion = sel == NSRange{n, text.size() - n} && !keepingSuggestion;
  std::string delivered = onSuggestion ? text.substr(h, n - h) : text.substr(h);
  if (onSuggestion && typing) delivered += *typing;
  stopWatching();
  editor->setString(text.substr(0, h));
  editor->setSelectedRange({h, 0});
  if (!delivered.empty()) {
    // Through the editor's own typing, so the field's delegate and the UI see ordinary typing.
    editor->insertText(delivered);
    if (!onSuggestion) editor->setSelectedRange(sel);
  }
  return onSuggestion;
}

bool install() {
  State& s = state();
  if (s.installed) return true;
  runtime::Class* cls = runtime::Class::named(kEditorClass);
  if (!cls) return false;
  s.installed = true;
  using Insert = void(const std::string&);
  velto_runtime::ReplaceMethod(cls, appkit::sel::insertText,
                               [](runtime::Implementation<Insert> previous) -> runtime::Implementation<Insert> {
                                 return [previous](runtime::Object& self, const std::string& value) {
                                   auto editor = refOf(self);
                                   // The editor's typing has no replacement range.
                                   if (keeps(*editor, value, {NSNotFound, 0})) return;
                                   if (suggestionShown(*editor) && settle(editor, value, false)) return;
                                   settle(editor, std::nullopt, false);
                                   previous(self, value);
                                 };
                               });
  // Keys reach the editor as commands: the removing and editing ones settle first.
  using Command = void(const std::string&);
  velto_runtime::ReplaceMethod(cls, appkit::sel::doCommandBySelector,
                               [](runtime::Implementation<Command> previous) -> runtime::Implementation<Command> {
                                 return [previous](runtime::Object& self, const std::string& command) {
                                   if (removingActions().count(command)) {
                                     if (removesFirst(self)) return;
                                   } else if (editingActions().count(command)) {
                                     settle(refOf(self), std::nullopt, false);
                                   }
                                   previous(self, command);
                                 };
                               });
  using Action = void(const runtime::Id&);
  for (const auto* actions : {&removingActions(), &editingActions()})
    for (const std::string& name : *actions) {
      bool removing = actions == &removingActions();
      velto_runtime::ReplaceMethod(
          cls, runtime::Selector<Action>(name),
          [removing](runtime::Implementation<Action> previous) -> runtime::Implementation<Action> {
            return [previous, removing](runtime::Object& self, const runtime::Id& sender) {
              if (removing) {
                if (removesFirst(self)) return;
              } else {
                settle(refOf(self), std::nullopt, false);
              }
              previous(self, sender);
            };
          });
    }
  using Mark = void(const std::string&, NSRange);
  velto_runtime::ReplaceMethod(cls, appkit::sel::setMarkedText,
                               [](runtime::Implementation<Mark> previous) -> runtime::Implementation<Mark> {
                                 return [previous](runtime::Object& self, const std::string& text, NSRange selection) {
                                   auto editor = refOf(self);
                                   if (!editor->hasMarkedText()) settle(editor, std::nullopt, false);
                                   previous(self, text, selection);
                                 };
                               });
  return true;
}

void keepWhileTyping(int64_t tag, bool on) {
  install();
  if (on) {
    state().fields.insert(tag);
  } else {
    release(tag);
  }
}

void release(int64_t tag) {
  State& s = state();
  s.fields.erase(tag);
  forget(tag);
  if (tag == s.tag) stopWatching();
}

std::vector<std::string> take(int64_t tag, int64_t start, int64_t end) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  for (size_t i = 0; i < s.kept.size(); ++i) {
    const Kept& k = s.kept[i];
    if (k.tag != tag || static_cast<int64_t>(k.typed.size()) != start ||
        static_cast<int64_t>(k.typed.size() + k.completion.size()) != end)
      continue;
    std::vector<std::string> found{k.typed, k.completion};
    std::vector<Kept> rest;
    for (size_t j = 0; j < s.kept.size(); ++j)
      if (j > i || s.kept[j].tag != tag) rest.push_back(s.kept[j]);
    s.kept = std::move(rest);
    return found;
  }
  return {};
}

void resetForTesting() {
  stopWatching();
  State& s = state();
  bool installed = s.installed;  // replacements stay on the class for the process
  std::lock_guard<std::mutex> hold(s.lock);
  s.kept.clear();
  s.fields.clear();
  s.tag = 0;
  s.typedLength = s.historyLength = 0;
  s.text.clear();
  s.suggesting.reset();
  s.installed = installed;
}

}  // namespace InlineKeep

namespace FieldCopy {

namespace {
std::optional<std::pair<std::string, std::string>>& target() {
  static auto* t = new std::optional<std::pair<std::string, std::string>>();
  return *t;
}
}  // namespace

void setTarget(const std::optional<std::string>& shown, const std::optional<std::string>& url) {
  if (shown && url) {
    target() = std::make_pair(*shown, *url);
  } else {
    target().reset();
  }
}

std::optional<std::string> url(const std::shared_ptr<appkit::NSResponder>& responder) {
  auto editor = std::dynamic_pointer_cast<appkit::NSTextView>(responder);
  if (!target() || !editor || editor->hasMarkedText()) return std::nullopt;
  if (editor->string() != target()->first) return std::nullopt;
  if (!(editor->selectedRange() == appkit::NSRange{0, editor->string().size()})) return std::nullopt;
  return target()->second;
}

}  // namespace FieldCopy

namespace {

// The first text field met in a depth-first walk from the view, the view itself first.
std::shared_ptr<appkit::NSTextField> textField(const appkit::ViewRef& view) {
  if (!view) return nullptr;
  if (auto field = std::dynamic_pointer_cast<appkit::NSTextField>(view)) return field;
  for (const auto& sub : view->subviews())
    if (auto field = textField(sub)) return field;
  return nullptr;
}

}  // namespace

int64_t InlineCompletionModule::complete(int64_t tag, const std::string& typed, const std::string& completion) {
  auto context = appContext();
  if (!context || !context->isValid()) return 0;
  auto field = textField(context->viewForTag(tag));
  if (!field) return 0;
  auto editor = std::dynamic_pointer_cast<appkit::NSTextView>(field->currentEditor());
  if (!editor) return 0;
  return InlineKeep::complete(editor, tag, typed, completion);
}

modules::ModuleDefinition InlineCompletionModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::InlineCompletionNative(), d);
  std::weak_ptr<modules::Module> weak = weak_from_this();
  declared
      .implement("complete",
                 [weak](int64_t tag, std::string typed, std::string completion) -> int64_t {
                   auto self = std::static_pointer_cast<InlineCompletionModule>(weak.lock());
                   return self ? self->complete(tag, typed, completion) : 0;
                 })
      .implement("keepWhileTyping", [](int64_t tag, bool on) { InlineKeep::keepWhileTyping(tag, on); })
      .implement("takeKept", [](int64_t tag, int64_t start, int64_t end) { return InlineKeep::take(tag, start, end); })
      .implement("copyFieldAs", [](std::optional<std::string> shown, std::optional<std::string> url) {
        FieldCopy::setTarget(shown, url);
      });
  declared.finish();
  return d;
}
