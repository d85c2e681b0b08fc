/*
 * Records timestamped marks and the last user input for the UI while field timing is on.
 * SetEnabled sets an atomic flag at once, then on the main queue installs or removes a single
 * local event monitor and tells the page views; that monitor updates the last-input atomics. Marks
 * from any thread pass through VeltoFieldMark into a bounded deque guarded by gLock, and Drain
 * hands them over and empties it. The module's setEnabled records itself as owner, so only that
 * instance turns timing off when it is destroyed.
 */
#include "host/diagnostics/field_timing.h"

#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>

#include "host/diagnostics/freeze_watch.h"
#include "host/page_view/velto_web_view.h"
#include "host/diagnostics/window_roles.h"
#include "platform/appkit/application.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"

namespace velto_field_timing {
namespace {

// Cap on kept marks; at the cap the oldest is dropped before each new one.
constexpr size_t kMarks = 512;

struct Mark {
  std::string key, kind;
  double time;
};

std::mutex gLock;
std::deque<Mark>& Marks() {
  static auto* marks = new std::deque<Mark>();
  return *marks;
}
std::atomic<bool> gEnabled{false};
// The module instance that last called setEnabled; checked when a module is destroyed.
std::atomic<void*> gOwner{nullptr};
std::atomic<double> gLastInputAt{0};
std::atomic<int> gLastInputKind{0};
uint64_t gInputMonitor = 0;  // main thread only

// Rounds to 0.1 ms, e.g. 1234.56 becomes round(12345.6) / 10 = 1234.6.
double Tenth(double ms) { return std::round(ms * 10) / 10; }

}  // namespace

void SetEnabled(bool enabled) {
  gEnabled = enabled;
  dispatch::Queue::main().async([] {
    auto& app = appkit::NSApplication::shared();
    // Reads the flag when the block runs rather than the argument, so quick on/off calls settle on
    // the last value.
    bool on = gEnabled.load();
    if (on && !gInputMonitor) {
      // AppKit event types 1, 2 and 10: left mouse down, left mouse up and key down.
      uint64_t mask = (1ull << 1) | (1ull << 2) | (1ull << 10);
      gInputMonitor = app.addLocalMonitorForEventsMatchingMask(mask, [](const appkit::EventRef& event) {
        gLastInputAt = VeltoFieldEventTime(event.get());
        // 1 for a key press, 2 for either left-button event.
        gLastInputKind = event->type() == appkit::NSEventType::keyDown ? 1 : 2;
        VeltoFreezeNoteInput(event->timestamp());
        return event;
      });
    } else if (!on && gInputMonitor) {
      app.removeMonitor(gInputMonitor);
      gInputMonitor = 0;
    }
    VeltoWebViewsSetFieldTiming(on);
  });
  // Clearing happens synchronously, so a Drain right after turning off finds nothing.
  if (!enabled) {
    std::lock_guard<std::mutex> guard(gLock);
    Marks().clear();
  }
}

velto::Value Drain() {
  std::lock_guard<std::mutex> guard(gLock);
  velto::Value::Array out;
  for (const auto& m : Marks()) out.push_back(velto::Value(velto::Value::Array{m.key, m.kind, m.time}));
  Marks().clear();
  return velto::Value(std::move(out));
}

velto::Value LastInput() {
  return velto::Value(velto::Value::Array{Tenth(gLastInputAt.load()), static_cast<int64_t>(gLastInputKind.load())});
}

}  // namespace velto_field_timing

extern "C" {

bool VeltoFieldTimingEnabled(void) { return velto_field_timing::gEnabled.load(); }

double VeltoFieldNow(void) { return static_cast<double>(foundation::Clock::wallMillis()); }

double VeltoFieldEventTime(const appkit::NSEvent* event) {
  if (!event) return VeltoFieldNow();
  // Event timestamps are uptime seconds; the event's age is taken off wall time, e.g. uptime 100.0
  // and timestamp 99.5 give now minus 500 ms.
  return VeltoFieldNow() - (velto_host::diagnostics::Uptime() - event->timestamp()) * 1000;
}

void VeltoFieldMark(const char* key, const char* kind, double time) {
  using namespace velto_field_timing;
  // Drops marks while off, with a null or empty key, or with an infinite or NaN time; a null kind
  // is stored as empty.
  if (!gEnabled.load() || !key || !*key || !std::isfinite(time)) return;
  std::lock_guard<std::mutex> guard(gLock);
  auto& marks = Marks();
  if (marks.size() >= kMarks) marks.pop_front();
  marks.push_back({key, kind ? kind : "", Tenth(time)});
}

void VeltoFieldMarkNow(const char* key, const char* kind) {
  if (VeltoFieldTimingEnabled()) VeltoFieldMark(key, kind, VeltoFieldNow());
}

void VeltoFieldMarkAtCommit(const char* key, const char* kind) {
  if (!VeltoFieldTimingEnabled() || !key || !*key) return;
  VeltoFieldMark(key, kind, VeltoFieldNow());
}

}  // extern "C"

modules::ModuleDefinition VeltoFieldTimingModule::definition() {
  modules::ModuleDefinition d;
  d.name("VCFieldTiming");
  d.asyncFunction("setEnabled", [this](bool enabled) {
    velto_field_timing::gOwner = this;
    velto_field_timing::SetEnabled(enabled);
  });
  d.asyncFunction("markFrame", [](std::string key, std::string kind) {
    // Checked here to skip the hop, and checked again when the mark is taken on the main thread.
    if (!VeltoFieldTimingEnabled()) return;
    // Marked when the main thread applies the UI's pending changes.
    dispatch::Queue::main().async([key, kind] { VeltoFieldMarkAtCommit(key.c_str(), kind.c_str()); });
  });
  d.function("lastInput", [] { return velto_field_timing::LastInput(); });
  d.function("drain", [] { return velto_field_timing::Drain(); });
  d.onDestroy([this] {
    void* self = this;
    // Only the owning instance clears the owner and turns timing off; destroying any other
    // instance leaves timing as it is.
    if (velto_field_timing::gOwner.compare_exchange_strong(self, nullptr)) velto_field_timing::SetEnabled(false);
  });
  return d;
}
