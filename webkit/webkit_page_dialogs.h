// The sheets of one WebKit tab, shown one at a time on the tab's window: script dialogs, sign-in
// prompts and the like wait their turn (at most 4 wait; more are cancelled at once), and every
// waiting or shown one is cancelled when the page goes (a main-frame commit, closing, giving the
// web view away, discarding, the web process ending). A dialog answers through its settle
// function, which says yes only once, so a sheet's own end and a cancel never both answer. Main
// thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/window.h"

class WebKitPageDialogs {
 public:
  using Settle = std::function<bool()>;
  // Starts the dialog on the window; answers its sheet window when one is left showing.
  using Show = std::function<appkit::WindowRef(const appkit::WindowRef& window, Settle settle)>;
  static constexpr size_t kMaxWaiting = 4;
  static constexpr long kCancelledCode = -1001;

  // The window for the next sheet, or none (then the dialog waits).
  std::function<appkit::WindowRef()> parent;
  int scriptDialogsThisPage = 0;
  bool suppressed = false;

  void present(std::function<void()> cancel, Show show);
  void showNext();
  void cancelAll();
  bool showing() const { return shown_.has_value(); }
  size_t waiting() const { return waiting_.size(); }
  // Long messages cut: lines in pieces of at most 80 characters, at most 24 pieces then "…".
  static std::string elidedMessage(const std::string& message);

 private:
  struct Waiting {
    Show show;
    std::function<void()> cancel;
  };
  struct Shown {
    std::function<void()> cancel;
    std::weak_ptr<appkit::NSWindow> sheet;
    std::shared_ptr<bool> settled;
  };
  std::vector<Waiting> waiting_;
  std::optional<Shown> shown_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~WebKitPageDialogs() { *alive_ = false; }
};
