// Moves keyboard focus from a page view to a place in the UI that the UI has yet to mount or choose
// without losing keys: per window a gate holds plain key-downs and deferred edit actions for the
// generation a command carried to the UI, and replays them in typed order once the UI claims that
// generation and focus lies inside its destination; otherwise they are refused with one beep.
// It also guards edit keys against stale key epochs and late acknowledgements. Main thread only,
// except the outcome counts and the edit-key acknowledgements, which have their own locks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/appkit/event.h"
#include "platform/appkit/responder.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

class VeltoConsentStamp;

// Outcome counts of handoffs per consent epoch, read by the focus module on the UI's thread.
class HandoffOutcomes {
 public:
  using Counts = std::map<std::string, std::map<std::string, int64_t>>;
  void add(const std::string& outcome, int64_t count, const std::string& epoch);
  // The counts so far; the map is empty afterwards.
  Counts take();
  // The epoch in force; setting it also empties the counts.
  std::string current() const;
  void setCurrent(const std::string& epoch);

 private:
  mutable std::mutex lock_;
  Counts counts_;
  std::string current_;
};

class FocusHandoff {
 public:
  // Why held or taken-over input was refused; the raw value goes to the UI with a paste refusal.
  enum class Refusal {
    deadline,
    cancelled,
    superseded,
    staleEpoch,
    queueFull,
    noOrigin,
    lateAcknowledgement,
    focusLost,
    mouseDown,
    windowLeft,
    noText,
    refused,
  };
  static const char* rawValue(Refusal reason);

  // A held key-down (with its key-up once it came) or a deferred edit action.
  struct Input {
    std::string action;
    appkit::EventRef key;
    appkit::EventRef up;
    bool isKey() const { return key != nullptr; }
    static Input keyDown(appkit::EventRef event) { return {"", std::move(event), nullptr}; }
    static Input editAction(std::string selector) { return {std::move(selector), nullptr, nullptr}; }
  };

  static FocusHandoff& shared();
  // The responder is the engine's view that takes a page's keys (known by its class name).
  static bool isPageView(const std::shared_ptr<appkit::NSResponder>& responder);
  // The edit actions the menu target asks about before sending them.
  static const std::set<std::string>& editActions();

  // Installs the paste refusal observer, the event monitor and the window observers (once).
  void install();
  // Starts or renews a handoff in the key window whose first responder is a page view; answers its
  // generation, or none when there is nothing to hand off.
  std::optional<int64_t> begin(const appkit::WindowRef& window);
  void claim(int64_t generation, const appkit::ViewRef& destination);
  void cancel(int64_t generation, bool restoringSource);
  // True when the handoff took the edit action over (held or refused): the caller must not send it.
  bool defers(const std::string& action);
  // The key window has a gate, expired or not.
  bool gatesKeyWindow() const;
  // Asked when a page returned a key event unhandled; true swallows it.
  bool refusesUnhandledKey(const appkit::EventRef& event, const appkit::WindowRef& window);
  std::string summary(const appkit::WindowRef& window) const;

  // Beeps once, and reports a paste refusal when a paste is among the inputs (with the epoch's
  // stamp, or a fresh one).
  void refuse(Refusal reason, const std::vector<Input>& inputs, const std::optional<std::string>& epoch);

  void countEditKeyAck(const std::string& name);
  std::map<std::string, int64_t> takeEditKeyAcks();

  // The generation of the latest begin that no command event carried yet; senders take it.
  std::optional<int64_t> begun;
  static std::optional<int64_t> takeBegun();
  // Runs work on the main thread after the UI's pending view updates (by default on the main
  // queue's next turn); the focus module replaces it while it lives.
  std::function<void(std::function<void()>)> afterPendingUI;
  static std::function<void(std::function<void()>)> defaultAfterPendingUI();
  HandoffOutcomes outcomes;

  static void resetForTesting();

 private:
  struct Generation {
    int64_t id = 0;
    std::weak_ptr<appkit::NSView> destination;
    bool claimed = false;
    double began = 0;
  };
  struct Held {
    Input input;
    std::optional<int64_t> generation;
    double at = 0;
  };
  struct Gate {
    std::weak_ptr<appkit::NSWindow> window;
    std::weak_ptr<appkit::NSView> resigned;
    bool restoresSource = true;
    double deadline = 0;
    std::string epoch;
    uint64_t timer = 0;
    std::vector<Generation> generations;
    std::vector<Held> held;
    std::shared_ptr<void> firstResponderWatch;
    std::vector<uint64_t> notificationWatches;
  };
  using GateRef = std::shared_ptr<Gate>;
  struct Release {
    std::weak_ptr<appkit::NSResponder> target;
  };
  struct KeyEpochs {
    std::map<long, int64_t> epochs;
    std::optional<long> lastKey;
    std::optional<long> handedBack;
    void becameKey(long windowNumber);
    int64_t of(long windowNumber) const;
  };
  // An event held weakly with what was recorded for it.
  template <typename T>
  struct WeakEventMap {
    std::map<const appkit::NSEvent*, std::pair<std::weak_ptr<appkit::NSEvent>, T>> entries;
    void set(const appkit::EventRef& event, T value);
    const T* find(const appkit::EventRef& event) const;
  };

  GateRef gateOf(const appkit::NSWindow* window) const;
  // The window's gate, or none once its deadline has passed (the gate timed out then).
  GateRef liveGate(const appkit::WindowRef& window);
  // Counts the gate as timed out and ends it, giving the source its focus back.
  void timeOut(const GateRef& gate);
  // Times the gate out when its deadline has passed; true when it did.
  bool expired(const GateRef& gate);
  GateRef open(const appkit::WindowRef& window);
  void setDeadline(const GateRef& gate, double after);
  std::optional<int64_t> ready(const GateRef& gate) const;
  void hold(Input input, double at, const GateRef& gate);
  appkit::EventRef monitor(const appkit::EventRef& event);
  void noteTyped(const appkit::EventRef& event, const appkit::WindowRef& window);
  void deliverIfReady(const GateRef& gate);
  void replay(std::vector<Input> inputs, const appkit::ViewRef& destination, const appkit::WindowRef& window,
              const std::string& epoch);
  void end(const GateRef& gate, bool restoring, Refusal reason);
  void close(const GateRef& gate);
  void drop(const GateRef& gate, Refusal reason, const std::function<bool(const Held&)>& matches);
  bool dropsLateAcknowledgement(const std::string& action, const appkit::WindowRef& window);
  void runAfterPendingUI(std::function<void()> work);
  std::pair<GateRef, size_t> gateHolding(int64_t generation) const;

  std::map<const appkit::NSWindow*, GateRef> gates_;
  int64_t generations_ = 0;
  uint64_t monitor_ = 0;
  WeakEventMap<std::pair<long, int64_t>> editKeys_;
  WeakEventMap<std::string> editKeyConsent_;
  KeyEpochs keyEpochs_;
  std::mutex ackLock_;
  std::map<std::string, int64_t> editKeyAcks_;
  std::map<uint16_t, Release> releases_;
  std::map<long, double> closedAt_;
  std::map<long, double> typedAfterGate_;
  std::weak_ptr<appkit::NSEvent> acknowledged_;
  // Deadline timers still armed; a timer fires only while its gate still holds it.
  std::set<uint64_t> liveTimers_;
  uint64_t nextTimer_ = 0;
};
