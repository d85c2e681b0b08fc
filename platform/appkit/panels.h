// Open and save panels and alerts. A modal first takes the answer a test queued
// (appkit::testing::answerNextModal). Otherwise an open or save panel is the desktop's file
// chooser (answered cancelled, with one log line, when there is no display), unless tests script
// the modals (after appkit::testing::reset()), where a panel begun without an answer waits until a
// test answers it. Alerts never show: begun, they wait for a test; run, they are cancelled.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/window.h"
#include "platform/runtime/object.h"

namespace appkit {

enum NSModalResponse : long {
  NSModalResponseCancel = 0,
  NSModalResponseOK = 1,
  NSAlertFirstButtonReturn = 1000,
  NSAlertSecondButtonReturn = 1001,
  NSAlertThirdButtonReturn = 1002,
};

namespace sel {
inline constexpr runtime::Selector<long()> runModal{"runModal"};
inline constexpr runtime::Selector<void(std::function<void(long)>)> beginWithCompletionHandler{"beginWithCompletionHandler:"};
inline constexpr runtime::Selector<void(const WindowRef&, std::function<void(long)>)> beginSheetModalForWindow{
    "beginSheetModalForWindow:completionHandler:"};
}  // namespace sel

// What a modal asks of the user; the base of the panels and the alert.
class Modal : public runtime::Object {
 public:
  explicit Modal(runtime::Class& cls) : Object(cls) {}
  long runModal() { return send(sel::runModal); }
  void beginWithCompletionHandler(std::function<void(long)> done) { send(sel::beginWithCompletionHandler, std::move(done)); }
  void beginSheetModalForWindow(const WindowRef& window, std::function<void(long)> done) {
    send(sel::beginSheetModalForWindow, window, std::move(done));
  }
  // Settles a begun modal (tests): the completion runs once, on the main queue.
  void answer(long response);
  bool isShowing() const { return static_cast<bool>(pending_); }
  WindowRef sheetWindow() const { return sheetWindow_.lock(); }

 protected:
  static void defineModalMethods(runtime::Class& cls);
  // Applies a test's answer to the modal's fields before its response is read.
  virtual void take(const struct PanelAnswer& answer) = 0;
  // Shows the modal on the desktop when nothing scripts it; false when it has no desktop form
  // (alerts). `settle` gets the response once, on the main thread.
  virtual bool presentOnDesktop(std::function<void(long)> settle) {
    (void)settle;
    return false;
  }
  virtual std::optional<long> runOnDesktop() { return std::nullopt; }
  // The desktop's chooser while it shows (0: none).
  uint64_t chooser_ = 0;

 private:
  friend struct ModalAccess;
  std::function<void(long)> pending_;
  std::weak_ptr<NSWindow> sheetWindow_;
};

class NSSavePanel : public Modal {
 public:
  static runtime::Class& runtimeClass();
  static std::shared_ptr<NSSavePanel> savePanel();
  explicit NSSavePanel(runtime::Class& cls = runtimeClass()) : Modal(cls) {}

  std::string title, message, prompt, nameFieldStringValue, directoryURL;
  std::vector<std::string> allowedContentTypes;
  bool canCreateDirectories = false;
  bool allowsOtherFileTypes = false;
  ViewRef accessoryView;
  // The chosen file after an OK answer.
  std::string URL;

 protected:
  void take(const PanelAnswer& answer) override;
  bool presentOnDesktop(std::function<void(long)> settle) override;
  std::optional<long> runOnDesktop() override;
  // Takes the desktop chooser's paths as the answer.
  virtual long chose(const std::vector<std::string>& paths);
};

class NSOpenPanel : public NSSavePanel {
 public:
  static runtime::Class& runtimeClass();
  static std::shared_ptr<NSOpenPanel> openPanel();
  NSOpenPanel() : NSSavePanel(runtimeClass()) {}

  bool canChooseFiles = true;
  bool canChooseDirectories = false;
  bool allowsMultipleSelection = false;
  std::vector<std::string> URLs;

 protected:
  void take(const PanelAnswer& answer) override;
  long chose(const std::vector<std::string>& paths) override;
};

class NSAlert : public Modal {
 public:
  static runtime::Class& runtimeClass();
  NSAlert() : Modal(runtimeClass()) {}
  enum class Style { warning, informational, critical };

  std::string messageText, informativeText;
  Style alertStyle = Style::warning;
  bool showsSuppressionButton = false;
  std::string suppressionButtonTitle;  // empty: the platform's "Do not show this message again"
  // The suppression check box's state after the answer.
  bool suppressed = false;
  // As on the platform, the first button answers Return and one titled "Cancel" answers Escape.
  void addButtonWithTitle(std::string title) {
    keyEquivalents_.push_back(buttons_.empty() ? "\r" : title == "Cancel" ? "\x1b" : "");
    buttons_.push_back(std::move(title));
  }
  const std::vector<std::string>& buttons() const { return buttons_; }
  const std::vector<std::string>& buttonKeyEquivalents() const { return keyEquivalents_; }
  void setButtonKeyEquivalent(size_t index, std::string key) {
    if (index < keyEquivalents_.size()) keyEquivalents_[index] = std::move(key);
  }
  // The key equivalent of a button ("" for none or a button that isn't there).
  std::string keyEquivalentOf(size_t button) const {
    return button < keyEquivalents_.size() ? keyEquivalents_[button] : std::string();
  }
  // Button looks: the first button is destructive; the button the alert's window starts with as
  // first responder.
  bool firstButtonHasDestructiveAction = false;
  std::optional<size_t> initialFirstResponderButton;
  // A one-line text field as the accessory view (the user's text after the answer).
  struct TextField {
    std::string stringValue, placeholderString;
    NSSize size;
    bool initialFirstResponder = false;
  };
  std::optional<TextField> accessoryTextField;
  // A password field below it (its text hidden as it is typed).
  std::optional<TextField> accessorySecureTextField;

 protected:
  void take(const PanelAnswer& answer) override;

 private:
  std::vector<std::string> buttons_;
  std::vector<std::string> keyEquivalents_;
};

// A test's answer to the next modal: the response, the chosen files and the suppression box.
struct PanelAnswer {
  long response = NSModalResponseCancel;
  std::vector<std::string> urls;
  bool suppress = false;
};

}  // namespace appkit
