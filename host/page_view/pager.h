// The native model of a horizontal carousel of pages flipped with a two-finger swipe: where the
// carousel stands while fingers drag it (with a rubber band past the free range), the page it
// lands on when they lift, the critically damped spring that takes it there frame by frame on
// the screen's display link (a 1/60 s timer steps in when the link falls silent), and the
// reconciliation of its own selections with the UI's by sequence numbers. Pagers are shared by
// key; the snapshot of each is readable from any thread. Everything else is main-thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "host/page_view/pager_area.h"
#include "platform/appkit/display_link.h"
#include "platform/foundation/run_loop.h"

class Pager : public std::enable_shared_from_this<Pager> {
 public:
  enum class Phase { idle, tracking, holding, settling };
  using Order = std::optional<std::vector<std::string>>;

  // The registry of pagers by key (main thread).
  static std::shared_ptr<Pager> existing(const std::string& key);
  // The registered pager of the key, made and registered when there is none.
  static std::shared_ptr<Pager> forKey(const std::string& key);
  // The last published snapshot of the key's pager; any thread.
  static std::optional<velto::Value> snapshot(const std::string& key);

  explicit Pager(std::string key);
  ~Pager();
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  void addArea(const std::shared_ptr<PagerArea>& area);
  void removeArea(const PagerArea* area);
  // Sends the area alone the current position.
  void sendPositionTo(PagerArea& area);

  void configure(int64_t selected, int64_t count, int64_t ack, const Order& order);
  void input(const std::shared_ptr<PagerArea>& from, const std::string& phase, double distance, int32_t direction,
             double timestamp);
  bool switchTo(int64_t index, const Order& order);
  bool step(int64_t delta, bool wrap, const Order& order);
  bool select(const std::string& id, const std::vector<std::string>& order);
  // Leaves the registry when no area shows the pager any more.
  void prune();

  const std::string& key() const { return key_; }
  bool configured() const { return configured_; }
  int64_t count() const { return count_; }
  int64_t selected() const { return selected_; }
  double position() const { return position_; }
  double velocity() const { return velocity_; }
  Phase phase() const { return phase_; }
  int64_t sequence() const { return sequence_; }
  int64_t selectionSequence() const { return selectionSequence_; }
  int64_t motion() const { return motion_; }
  bool settlingOnDisplayLink() const { return link_ != nullptr; }
  static const char* phaseName(Phase phase);

 private:
  struct Drag {
    double start = 0;
    int64_t lo = 0, hi = 0, home = 0, detent = 0;
    std::weak_ptr<PagerArea> area;
  };
  struct Sample {
    double time, position;
  };
  struct Spring {
    double from, velocity, start;
    int64_t target;
  };
  struct SettleFrames {
    int64_t count = 0, late = 0;
    double worst = 0, last = 0;
  };

  std::vector<std::shared_ptr<PagerArea>> liveAreas();
  std::vector<appkit::WindowRef> windows();
  void wakeWindows();
  void publish();
  void sendPosition();
  void sendState(const char* phase, bool withMotion, velto::Value::Object extra = {});
  void reconcile();
  void jump(int64_t index, bool markSelection);
  void begin(const std::shared_ptr<PagerArea>& area);
  void track(double distance, int32_t direction, double timestamp, bool sampling);
  double releaseVelocity(double at) const;
  void release(double velocity, bool cancelled);
  void settle(int64_t page, double velocity, const std::shared_ptr<PagerArea>& area);
  void stopSpring();
  void endDrag() { drag_.area.reset(); }
  bool isDragArea(const std::shared_ptr<PagerArea>& area) const;
  void linkFrame(appkit::CADisplayLink& link, uint64_t generation);
  void timerTick(uint64_t generation);
  void noteFrame(double interval, uint64_t generation);
  void advanceSpring();
  void syncOrder(const Order& order);

  std::string key_;
  std::vector<std::weak_ptr<PagerArea>> areas_;
  bool configured_ = false;
  int64_t count_ = 1;
  Order order_;
  int64_t selected_ = 0;
  double position_ = 0;
  double velocity_ = 0;
  Phase phase_ = Phase::idle;
  int64_t sequence_ = 0;
  int64_t selectionSequence_ = 0;
  int64_t propSelected_ = 0;
  int64_t propAck_ = 0;
  Drag drag_;
  std::vector<Sample> history_;
  std::optional<Spring> spring_;
  appkit::DisplayLinkRef link_;
  double lastLinkFrame_ = 0;
  SettleFrames settleFrames_;
  double settleInterval_ = 1.0 / 60;
  int64_t motion_ = 0;
  foundation::Timer timer_;
  uint64_t generation_ = 0;
};
