// "VeltoFocus": the UI's road to the focus handoff (claiming and cancelling a focus generation),
// the saved key responders it restores around its own interactions, the key captures of the tab
// switcher and of drags, the Escape nobody claimed, and the diagnostic counters of focus and input
// (handoff outcomes, acknowledged edit keys, presses, input-source keys, hover counts). Its events
// go on the app channel.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/appkit/geometry.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/modules/module.h"
#include "platform/modules/module_definition.h"

class ModuleLifetime;

// A window's first responder saved under a token, to be put back later; main thread only.
class SavedKeyResponders {
 public:
  static SavedKeyResponders& shared();
  // 0 when nothing was saved (no window, or nothing owns focus there).
  int64_t save(const appkit::WindowRef& window);
  bool restore(int64_t token);
  void discard(int64_t token);

 private:
  struct Saved {
    std::weak_ptr<appkit::NSWindow> window;
    std::weak_ptr<appkit::NSView> responder;
    std::optional<appkit::NSRange> selection;
  };
  std::map<int64_t, Saved> saved_;
  int64_t next_ = 0;
};

// Where the pointer was when the tab switcher's capture began, and whether it moved since.
struct SwitcherPointer {
  std::mutex lock;
  std::optional<appkit::NSPoint> origin;
  bool hasMoved = false;
};

class FocusModule : public modules::Module {
 public:
  FocusModule();
  ~FocusModule() override;
  modules::ModuleDefinition definition() override;

  void claimFocus(int64_t generation, int64_t tag);
  void setSwitcherCapture(bool on);
  void setDragEscapeCapture(bool on);
  bool switcherPointerMoved();

 private:
  void created();
  void teardown();
  void watchUnclaimedEscape();

  std::shared_ptr<ModuleLifetime> lifetime_;
  uint64_t switcherMonitor_ = 0;
  uint64_t dragEscapeMonitor_ = 0;
  uint64_t unclaimedEscapeMonitor_ = 0;
  SwitcherPointer switcherPointer_;
};
