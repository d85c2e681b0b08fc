/*
 * A paging carousel shared by key: one Pager per key, fed swipe input by the PagerAreas that
 * register with it weakly. Input moves it from idle to tracking, then settling on release, then
 * idle when a critically damped spring comes to rest. A "prepare" during a settle stops it in
 * holding. Every change is published to a snapshot map that snapshot() reads under a lock;
 * positions go to one area and state events to all live areas. The UI's props arrive through
 * configure, and its acknowledgement of the pager's own selection decides whether props may
 * overrule the pager. Each settle stops any earlier one by raising generation_, which turns stale
 * display-link and timer callbacks into no-ops.
 */
#include "host/page_view/pager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>

#include "host/page_view/velto_web_view.h"
#include "host/page_view/swipe.h"

namespace {

using velto::Value;

// Every sequence, selection sequence and motion id of every pager comes from this one counter.
int64_t gCounter = 0;
// Ids increase strictly across all pagers, so any sequence is newer than every id handed out
// before it.
int64_t next() { return ++gCounter; }

std::map<std::string, std::shared_ptr<Pager>>& pagers() {
  // Allocated and never freed, so the registry stays usable during static destruction.
  static auto* map = new std::map<std::string, std::shared_ptr<Pager>>();
  return *map;
}

std::mutex& snapshotLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

std::map<std::string, Value>& snapshots() {
  static auto* map = new std::map<std::string, Value>();
  return *map;
}

// The spring's rate in radians per second, about 25.1.
constexpr double kOmega = 8 * std::numbers::pi;
constexpr double kTimerInterval = 1.0 / 60;
// The rubber band approaches this many points past the free range and never reaches it.
constexpr double kBand = 255;

double now() { return appkit::CACurrentMediaTime(); }

int64_t clamp(int64_t value, int64_t lo, int64_t hi) { return std::max(lo, std::min(hi, value)); }

// A whole page number from a double, without undefined conversions: NaN is 0 and the value is
// kept far inside the integer range (every use clamps it to the page range afterwards).
int64_t whole(double value) {
  // Half the int64 range, so a later plus() of one page can't overflow.
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  if (std::isnan(value)) return 0;
  return static_cast<int64_t>(std::max(-kLimit, std::min(kLimit, value)));
}

int64_t roundHalfAway(double value) { return whole(std::round(value)); }
int64_t floorOf(double value) { return whole(std::floor(value)); }
int64_t ceilOf(double value) { return whole(std::ceil(value)); }

// a + b, saturated at the ends of the integer range.
int64_t plus(int64_t a, int64_t b) {
  // The overflow builtin keeps the add defined, and the sign of b tells which end was passed.
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Zero has no sign here, so a zero velocity or distance never counts as agreeing.
bool sameSign(double a, double b) { return (a > 0 && b > 0) || (a < 0 && b < 0); }

// The id at the index of the order; null without an order or past its ends.
const std::string* idAt(const Pager::Order& order, int64_t index) {
  if (!order || index < 0 || index >= static_cast<int64_t>(order->size())) return nullptr;
  return &(*order)[static_cast<size_t>(index)];
}

// The selected page's id for a snapshot or state event: set only when the UI gave an order, null
// when the order doesn't reach the selected page.
void setProfileId(Value::Object& into, const Pager::Order& order, int64_t selected) {
  if (!order) return;
  const std::string* id = idAt(order, selected);
  into.set("profileId", id ? Value(*id) : Value());
}

}  // namespace

// The switch covers every phase; the trailing return only answers values outside the enum.
const char* Pager::phaseName(Phase phase) {
  switch (phase) {
    case Phase::idle: return "idle";
    case Phase::tracking: return "tracking";
    case Phase::holding: return "holding";
    case Phase::settling: return "settling";
  }
  return "idle";
}

std::shared_ptr<Pager> Pager::existing(const std::string& key) {
  auto it = pagers().find(key);
  return it == pagers().end() ? nullptr : it->second;
}

// Creates and registers a pager on first use of a key; later calls share it.
std::shared_ptr<Pager> Pager::forKey(const std::string& key) {
  if (auto pager = existing(key)) return pager;
  auto pager = std::make_shared<Pager>(key);
  pagers()[key] = pager;
  return pager;
}

std::optional<Value> Pager::snapshot(const std::string& key) {
  // Read under the lock that publish takes, so a reader sees a whole snapshot or none.
  std::lock_guard<std::mutex> lock(snapshotLock());
  auto it = snapshots().find(key);
  if (it == snapshots().end()) return std::nullopt;
  return it->second;
}

Pager::Pager(std::string key) : key_(std::move(key)) {}

// Invalidating the link and timer stops callbacks to a pager that is going away.
Pager::~Pager() {
  if (link_) link_->invalidate();
  timer_.invalidate();
}

void Pager::addArea(const std::shared_ptr<PagerArea>& area) {
  // Adding an area that is already registered does nothing.
  for (const auto& weak : areas_)
    if (weak.lock() == area) return;
  areas_.push_back(area);
}

void Pager::removeArea(const PagerArea* area) {
  // Removing an area also drops any registrations whose areas have expired.
  areas_.erase(std::remove_if(areas_.begin(), areas_.end(),
                              [&](const auto& weak) {
                                auto live = weak.lock();
                                return !live || live.get() == area;
                              }),
               areas_.end());
}

std::vector<std::shared_ptr<PagerArea>> Pager::liveAreas() {
  std::vector<std::shared_ptr<PagerArea>> live;
  // Expired registrations are pruned before locking, so the list doesn't grow with dead entries.
  areas_.erase(std::remove_if(areas_.begin(), areas_.end(), [](const auto& weak) { return weak.expired(); }),
               areas_.end());
  for (const auto& weak : areas_)
    if (auto area = weak.lock()) live.push_back(std::move(area));
  return live;
}

std::vector<appkit::WindowRef> Pager::windows() {
  std::vector<appkit::WindowRef> found;
  for (const auto& area : liveAreas()) {
    appkit::WindowRef window = area->pagerWindow();
    // Each window appears once, in the order its first live area was found.
    if (window && std::find(found.begin(), found.end(), window) == found.end()) found.push_back(window);
  }
  return found;
}

void Pager::wakeWindows() {
  for (const auto& window : windows()) VeltoWebView::wakeNeighbourPagesIn(window);
}

void Pager::publish() {
  // The full state, including the count and the latest selection sequence, so a reader can compare
  // it with what the UI acknowledged.
  Value::Object snap{{"sequence", sequence_},
                     {"selectionSequence", selectionSequence_},
                     {"position", position_},
                     {"selected", selected_},
                     {"phase", phaseName(phase_)},
                     {"velocity", velocity_},
                     {"count", count_}};
  setProfileId(snap, order_, selected_);
  Value value(std::move(snap));
  std::lock_guard<std::mutex> lock(snapshotLock());
  snapshots()[key_] = std::move(value);
}

void Pager::sendPositionTo(PagerArea& area) { area.sendPagerPosition(Value(Value::Object{{"position", position_}})); }

void Pager::sendPosition() {
  std::shared_ptr<PagerArea> to;
  // While tracking, positions go to the area being dragged.
  if (phase_ == Phase::tracking) to = drag_.area.lock();
  if (!to) {
    auto areas = liveAreas();
    for (const auto& area : areas)
      if (area->pagerWindow()) {
        to = area;
        break;
      }
    // Otherwise they go to the first area that has a window, falling back to the first live area
    // when none has one.
    if (!to && !areas.empty()) to = areas.front();
  }
  if (to) sendPositionTo(*to);
}

void Pager::sendState(const char* phase, bool withMotion, Value::Object extra) {
  Value::Object event{{"phase", phase},
                      {"sequence", sequence_},
                      {"position", position_},
                      {"selected", selected_},
                      {"velocity", velocity_}};
  // Extra fields are set last and can overwrite the standard ones.
  if (withMotion) event.set("motion", motion_);
  for (auto& [k, v] : extra) event.set(k, std::move(v));
  setProfileId(event, order_, selected_);
  Value payload(std::move(event));
  for (const auto& area : liveAreas()) area->sendPagerState(payload);
}

void Pager::configure(int64_t selected, int64_t count, int64_t ack, const Order& order) {
  // The prop is clamped to the page range, and a count of 0 or less clamps it to 0.
  propSelected_ = clamp(selected, 0, count > 0 ? count - 1 : 0);
  // The acknowledgement only moves forward, so a late, older prop can't undo it.
  propAck_ = std::max(propAck_, ack);
  int64_t pages = std::max<int64_t>(1, count);
  // The first configuration takes everything from the props and publishes without sending any
  // state event.
  if (!configured_) {
    configured_ = true;
    count_ = pages;
    order_ = order;
    selected_ = propSelected_;
    position_ = static_cast<double>(propSelected_);
    sequence_ = next();
    publish();
    sendPosition();
    return;
  }
  // Same count and a missing or identical order: only the UI's selection may need applying.
  if (pages == count_ && (!order || order == order_)) {
    reconcile();
    return;
  }
  Order old = std::move(order_);
  count_ = pages;
  order_ = order;
  int64_t target = propSelected_;
  const std::string* id = idAt(old, selected_);
  // If the UI has not yet acknowledged the pager's latest selection, the selected id follows its
  // page into the new order. Otherwise the UI's selected prop wins.
  if (propAck_ < selectionSequence_ && id && order) {
    auto it = std::find(order->begin(), order->end(), *id);
    if (it != order->end()) target = it - order->begin();
  }
  // Any drag or settle is dropped, since positions in the old order mean nothing in the new one.
  stopSpring();
  endDrag();
  phase_ = Phase::idle;
  velocity_ = 0;
  jump(target, false);
}

void Pager::reconcile() {
  // Props never override the pager while it moves or before the UI has caught up with its latest
  // selection.
  if (phase_ != Phase::idle || propAck_ < selectionSequence_) return;
  if (propSelected_ != selected_) jump(propSelected_, false);
}

void Pager::jump(int64_t index, bool markSelection) {
  wakeWindows();
  selected_ = index;
  position_ = static_cast<double>(index);
  velocity_ = 0;
  sequence_ = next();
  // Only a selection made by the pager itself sets selectionSequence_, which later holds props
  // back until the UI acknowledges it.
  if (markSelection) selectionSequence_ = sequence_;
  publish();
  sendPosition();
}

bool Pager::isDragArea(const std::shared_ptr<PagerArea>& area) const {
  auto dragArea = drag_.area.lock();
  return dragArea && dragArea == area;
}

void Pager::input(const std::shared_ptr<PagerArea>& from, const std::string& phase, double distance,
                  int32_t direction, double timestamp) {
  // "prepare" only wakes neighbours speculatively and freezes a settle in holding. "abandon"
  // undoes whichever of tracking, holding or waking is under way.
  if (phase == "prepare") {
    // A speculative wake: the fingers may not swipe at all.
    for (const auto& window : windows()) VeltoWebView::wakeNeighbourPagesIn(window, 1.0, false);
    if (phase_ == Phase::settling) {
      stopSpring();
      phase_ = Phase::holding;
      publish();
    }
  } else if (phase == "abandon") {
    if (phase_ == Phase::tracking && isDragArea(from)) {
      release(0, false);
    } else if (phase_ == Phase::holding) {
      // A held settle resumes toward the page already selected, from rest.
      settle(selected_, 0, nullptr);
    } else {
      for (const auto& window : windows()) VeltoWebView::releaseNeighbourPagesIn(window);
    }
  } else if (phase == "began") {
    // "began" always starts a new drag, even from another area, taking over any earlier drag.
    begin(from);
    track(distance, direction, timestamp, true);
  } else if (phase == "changed") {
    // Moves and ends from any area other than the one dragging are ignored.
    if (phase_ == Phase::tracking && isDragArea(from)) track(distance, direction, timestamp, true);
  } else if (phase == "ended" || phase == "cancelled") {
    if (phase_ != Phase::tracking || !isDragArea(from)) return;
    track(distance, direction, timestamp, false);
    release(releaseVelocity(timestamp), phase == "cancelled");
  }
}

void Pager::begin(const std::shared_ptr<PagerArea>& area) {
  // A new motion id only when starting from rest; a drag that catches a settle keeps its motion
  // id.
  if (phase_ == Phase::idle) motion_ = next();
  wakeWindows();
  stopSpring();
  double p = position_;
  int64_t s = selected_;
  drag_.start = p;
  // The drag may range one page either side of the selection, widened to the pages around the
  // current position and kept inside 0 to count - 1. For example, selected 2 at position 2.4 with
  // 5 pages gives lo 1 and hi 3.
  drag_.lo = std::max<int64_t>(0, std::min<int64_t>(plus(s, -1), floorOf(p)));
  drag_.hi = std::min<int64_t>(count_ - 1, std::max<int64_t>(ceilOf(p), plus(s, 1)));
  drag_.home = s;
  // The detent starts at the nearest page, so the first haptic fires only when the finger crosses
  // into another one.
  drag_.detent = std::min(drag_.hi, std::max(drag_.lo, roundHalfAway(p)));
  drag_.area = area;
  history_.clear();
  velocity_ = 0;
  phase_ = Phase::tracking;
  sequence_ = next();
  publish();
  sendState("began", true);
}

namespace {

// A positive configured width wins over the measured bounds.
double widthOf(const std::shared_ptr<PagerArea>& area) {
  if (!area) return 0;
  double configured = area->pagerWidth();
  return configured > 0 ? configured : area->pagerBoundsWidth();
}

}  // namespace

void Pager::track(double distance, int32_t direction, double timestamp, bool sampling) {
  auto area = drag_.area.lock();
  double w = widthOf(area);
  if (!area || !(w > 0)) return;
  // Direction 1 or above reverses the sign of the distance.
  double k = direction >= 1 ? -1 : 1;
  // Two points of finger travel move one point of page. For example, a distance of 150 on a
  // 300-wide page moves the position by 0.25.
  double p = drag_.start + distance * k * 0.5 / w;
  double hi = static_cast<double>(drag_.hi), lo = static_cast<double>(drag_.lo);
  // Past the range the overshoot is rubber-banded. For example, a width of 300 and 1 page past hi
  // gives 0.15 * (1 - 1/1.176) * 255/300, about 0.13 page.
  if (p > hi) p = hi + (1 - 1 / (w * (p - hi) * 0.15 / kBand + 1)) * kBand / w;
  if (p < lo) p = lo - (1 - 1 / (w * (lo - p) * 0.15 / kBand + 1)) * kBand / w;
  // A page width too small to divide by leaves the carousel where it was.
  if (!std::isfinite(p)) return;
  position_ = p;
  if (sampling) {
    // Sample times never go backward, so the velocity window below stays ordered.
    double time = history_.empty() ? timestamp : std::max(timestamp, history_.back().time);
    history_.push_back({time, p});
    history_.erase(std::remove_if(history_.begin(), history_.end(),
                                  [&](const Sample& s) { return time - s.time > 0.1; }),
                   history_.end());
  }
  // A haptic fires each time the page nearest the finger changes.
  int64_t under = clamp(roundHalfAway(p), drag_.lo, drag_.hi);
  if (under != drag_.detent) {
    drag_.detent = under;
    VeltoSwipe::performHaptic("alignment");
  }
  publish();
  sendPosition();
}

double Pager::releaseVelocity(double at) const {
  const Sample* first = nullptr;
  const Sample* last = nullptr;
  int kept = 0;
  for (const Sample& s : history_) {
    // Only samples in the last 0.1 s count. Fewer than two, or no time between them, give 0 rather
    // than dividing by zero.
    if (at - s.time > 0.1) continue;
    if (!first) first = &s;
    last = &s;
    ++kept;
  }
  if (kept < 2 || !(first->time < last->time)) return 0;
  return (last->position - first->position) / (last->time - first->time);
}

void Pager::release(double velocity, bool cancelled) {
  int64_t home = drag_.home;
  auto area = drag_.area.lock();
  double w = widthOf(area);
  endDrag();
  int64_t target = home;
  if (!cancelled) {
    // The velocity times the width gives points per second; 5 or more is a fling. For example, a
    // position of 2.3 flung forward at 0.1 page/s on a 300-wide page targets page 3.
    if (std::fabs(velocity * w) >= 5) {
      target = velocity > 0 ? plus(floorOf(position_), 1) : plus(ceilOf(position_), -1);
    } else {
      // A slow release goes to the nearest page, with halves rounded away from zero.
      target = roundHalfAway(position_);
    }
    // A release lands at most one page away from where the drag began.
    target = clamp(target, std::max<int64_t>(0, plus(home, -1)), std::min<int64_t>(plus(home, 1), count_ - 1));
  }
  // The release velocity is kept only if it points toward the target, so the spring never starts
  // by moving away.
  double toGo = static_cast<double>(target) - position_;
  settle(target, sameSign(velocity, toGo) ? velocity : 0, area);
}

void Pager::settle(int64_t page, double velocity, const std::shared_ptr<PagerArea>& area) {
  // A settle that interrupts another motion keeps its motion id.
  if (phase_ == Phase::idle) motion_ = next();
  wakeWindows();
  // A new page is announced before the spring starts. Its sequence also becomes the selection
  // sequence that holds props back until the UI acknowledges it.
  if (page != selected_) {
    selected_ = page;
    sequence_ = selectionSequence_ = next();
    publish();
    sendState("selected", true);
  }
  stopSpring();
  // The generation taken after stopSpring identifies this settle's callbacks.
  uint64_t generation = generation_;
  phase_ = Phase::settling;
  velocity_ = velocity;
  double start = now();
  spring_ = Spring{position_, velocity, start, page};
  settleFrames_ = SettleFrames{0, 0, 0, start};
  settleInterval_ = 1.0 / 60;

  // The screen is the dragged area's window's screen, else the screen of any window the pager
  // shows in.
  appkit::ScreenRef screen;
  if (area)
    if (auto window = area->pagerWindow()) screen = window->screen();
  if (!screen)
    for (const auto& window : windows())
      if ((screen = window->screen())) break;
  std::weak_ptr<Pager> weak = weak_from_this();
  if (screen) {
    link_ = appkit::CADisplayLink::make(screen, [weak, generation](appkit::CADisplayLink& link) {
      auto pager = weak.lock();
      if (!pager) return link.invalidate();
      pager->linkFrame(link, generation);
    });
    // A display link never runs below 60 frames per second.
    double rate = std::max(60, screen->maximumFramesPerSecond());
    settleInterval_ = 1 / rate;
    link_->setPreferredFrameRateRange({60, static_cast<float>(rate), static_cast<float>(rate)});
    link_->addToMainRunLoop(true);
    // Counting the link as just fired keeps the timer quiet until the link has had time to
    // deliver.
    lastLinkFrame_ = start;
  }
  // The timer always runs beside the link as a 60 Hz fallback, and is the only driver when no
  // screen was found.
  auto interval = std::chrono::duration_cast<foundation::Clock::Duration>(std::chrono::duration<double>(kTimerInterval));
  // The timer holds the pager weakly; a gone pager has invalidated it on its way out.
  timer_ = foundation::RunLoop::main().addTimer(
      interval,
      [weak, generation] {
        if (auto pager = weak.lock()) pager->timerTick(generation);
      },
      true, interval, true);
  publish();
}

void Pager::stopSpring() {
  // Raising the generation turns any link or timer callback already queued for the old spring into
  // a no-op.
  generation_ += 1;
  if (link_) link_->invalidate();
  link_.reset();
  timer_.invalidate();
  timer_ = {};
  spring_.reset();
}

void Pager::linkFrame(appkit::CADisplayLink& link, uint64_t generation) {
  noteFrame(link.targetTimestamp() - link.timestamp(), generation);
  // A stale or finished link invalidates itself.
  if (generation != generation_ || !spring_) return link.invalidate();
  lastLinkFrame_ = now();
  advanceSpring();
  // advanceSpring may have brought the spring to rest, which raises the generation, so this link
  // ends too.
  if (generation != generation_) link.invalidate();
}

void Pager::timerTick(uint64_t generation) {
  // The display link drives the settle while it keeps coming.
  if (link_ && now() - lastLinkFrame_ < 0.05) return;
  // A stopped spring has invalidated the timer it was made with.
  if (generation != generation_) return;
  // A timer that outlives its spring invalidates itself.
  if (!spring_) {
    timer_.invalidate();
    return;
  }
  noteFrame(kTimerInterval, generation);
  advanceSpring();
}

void Pager::noteFrame(double interval, uint64_t generation) {
  if (generation != generation_ || !spring_) return;
  if (interval > 0) settleInterval_ = interval;
  double at = now();
  double gap = at - settleFrames_.last;
  settleFrames_.worst = std::max(settleFrames_.worst, gap);
  // A frame counts as late when its gap is over 1.5 intervals. At 120 Hz that means over 12.5 ms.
  if (gap > 1.5 * settleInterval_) settleFrames_.late += 1;
  settleFrames_.count += 1;
  settleFrames_.last = at;
}

// The closed form of a critically damped spring, from offset a and velocity b. For example, a = 1
// and b = 0 give x of about 0.29 page after 0.1 s.
void Pager::advanceSpring() {
  if (!spring_) return;
  double tau = now() - spring_->start;
  double a = spring_->from - static_cast<double>(spring_->target);
  double b = spring_->velocity;
  double e = std::exp(-kOmega * tau);
  double x = e * (a + tau * (b + kOmega * a));
  double u = e * (b - kOmega * tau * (b + kOmega * a));
  // An offset too large for the closed form (a drag on an absurdly narrow page) rests at once
  // rather than publishing positions that are not numbers.
  bool overflowed = !std::isfinite(x) || !std::isfinite(u);
  // The spring rests once it is within 0.003 page and 0.1 page/s of the target.
  if (!overflowed && !(std::fabs(x) < 0.003 && std::fabs(u) < 0.1)) {
    position_ = static_cast<double>(spring_->target) + x;
    velocity_ = u;
    publish();
    sendPosition();
    return;
  }
  // The target is read before stopSpring clears the spring.
  int64_t target = spring_->target;
  stopSpring();
  position_ = static_cast<double>(target);
  velocity_ = 0;
  phase_ = Phase::idle;
  sequence_ = next();
  publish();
  sendPosition();
  // The settled event reports the settle's frame count, late frames and worst gap in whole
  // milliseconds.
  sendState("settled", true,
            Value::Object{{"frames", settleFrames_.count},
                          {"longFrames", settleFrames_.late},
                          {"worstGapMs", static_cast<int64_t>(std::llround(settleFrames_.worst * 1000))}});
  // Once at rest, a selected prop that differs is applied if the UI has acknowledged.
  reconcile();
}

bool Pager::switchTo(int64_t index, const Order& order) {
  if (!configured_) return false;
  syncOrder(order);
  endDrag();
  // Velocity carries over only from a settle and only toward the new target.
  double carried = phase_ == Phase::settling ? velocity_ : 0;
  int64_t target = clamp(index, 0, count_ - 1);
  double toGo = static_cast<double>(target) - position_;
  settle(target, sameSign(carried, toGo) ? carried : 0, nullptr);
  return true;
}

bool Pager::step(int64_t delta, bool wrap, const Order& order) {
  if (!configured_) return false;
  syncOrder(order);
  // In 128 bits, so the UI's largest steps neither overflow nor lose their remainder.
  __int128 sum = static_cast<__int128>(selected_) + delta;
  int64_t target;
  if (wrap) {
    // count_ is at least 1 once configured, so the modulo is defined. For example, 5 pages,
    // selected 1 and delta -3 give -2, which wraps to 3; without wrap the result clamps to 0.
    __int128 rest = sum % count_;
    target = static_cast<int64_t>(rest < 0 ? rest + count_ : rest);
  } else {
    target = static_cast<int64_t>(sum < 0 ? 0 : sum > count_ - 1 ? count_ - 1 : sum);
  }
  // A step that lands on the selected page does nothing but still reports success.
  if (target == selected_) return true;
  return switchTo(target, std::nullopt);
}

bool Pager::select(const std::string& id, const std::vector<std::string>& order) {
  if (!configured_) return false;
  auto it = std::find(order.begin(), order.end(), id);
  if (it == order.end()) return false;
  stopSpring();
  endDrag();
  phase_ = Phase::idle;
  velocity_ = 0;
  // The count is taken from the given order, which is non-empty because it contains the id.
  count_ = static_cast<int64_t>(order.size());
  order_ = order;
  jump(it - order.begin(), true);
  // The state event carries no motion, since the jump made none.
  sendState("selected", false);
  return true;
}

void Pager::syncOrder(const Order& order) {
  // A missing, unchanged or empty order leaves the pager as it is.
  if (!order || order == order_ || order->empty()) return;
  if (const std::string* selected = idAt(order_, selected_)) {
    std::string id = *selected;  // select() replaces the order it points into
    if (std::find(order->begin(), order->end(), id) != order->end()) {
      select(id, *order);
      return;
    }
  }
  // If the selected id is gone from the new order, the selected prop, clamped to that order, picks
  // the page.
  int64_t at = clamp(propSelected_, 0, static_cast<int64_t>(order->size()) - 1);
  select((*order)[static_cast<size_t>(at)], *order);
}

void Pager::prune() {
  if (!liveAreas().empty()) return;
  auto it = pagers().find(key_);
  // Only the pager that the registry holds for this key removes itself, and only once no area is
  // left.
  if (it == pagers().end() || it->second.get() != this) return;
  stopSpring();
  auto keep = shared_from_this();  // the registry may hold the last reference
  pagers().erase(it);
  std::lock_guard<std::mutex> lock(snapshotLock());
  snapshots().erase(key_);
}
