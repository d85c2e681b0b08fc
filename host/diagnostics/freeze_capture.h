// The freeze capture: while the app is active, a stretch of busy work of the main thread (0,
// "main") or the UI's JavaScript thread (1, "js") that lasts 400 ms is sampled from another
// thread at about 400, 500 and 600 ms (on Linux: a signal to the watched thread, which takes its
// own backtrace), written at about 2,000 ms as a "frozen" record into "freezes.txt" (20 slots of
// 4,096 bytes, one positioned write, no allocation) and, when the stretch ends, rewritten as
// "recovered" and sent to the emitter as one event. The stretches themselves are defined by the
// freeze watch module, which calls this interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/value.h"

namespace velto_freeze {

// One watched thread's busy stretch: start ticks (0 while it waits) and how many began.
struct Stretch {
  std::atomic<uint64_t> start{0};
  std::atomic<uint64_t> sequence{0};
};

// What the watch hands over when a stretch of 250 ms or more ends.
struct Ended {
  int32_t position = 0;
  Stretch* stretch = nullptr;
  uint64_t sequence = 0;
  double durationMs = 0;
  double inputWaitMs = 0;
  double gcMs = -1;
  double gcCount = -1;
  uint64_t watchEpoch = 0;
};

// Host-clock ticks now (nanoseconds of the process clock) and their conversion.
uint64_t NowTicks();
double TicksToMs(uint64_t ticks);

// Watches `position` on the calling thread (`stretch` none: unwatched). Position 0 also starts
// the activation watch on the main queue.
void Watch(int32_t position, Stretch* stretch);
void Unwatch(int32_t position, Stretch* stretch);
void Arm();
void Idle();
void StretchEnded(const Ended& ended);
void SetEmitter(std::function<void(const velto::Value&)> emit);
// 1 to 24 letters, digits and underscores; other texts are ignored.
void Annotate(uint64_t freezeId, const std::string& activity);

namespace testing {

// Waits until the fire check and the work queue have run what is due.
void Drain();
// Samples taken and attempts made for the capture at `position` (0/0 without one).
int SamplesTaken(int32_t position);
int SampleAttempts(int32_t position);
// An extra executable name counted as the app's in the image table (before the first Watch).
void AddImageName(const std::string& name);

}  // namespace testing
}  // namespace velto_freeze

extern "C" {

// The stack sampler, usable from any thread but the sampled one.
struct VeltoSampledThread {
  uint32_t port;  // the kernel's thread id
  uint64_t stackLow;
  uint64_t stackHigh;
};
struct VeltoStackSample {
  uint32_t frameCount;
  int32_t runState;
  uint64_t frames[24];
};
// Prepares the calling thread for sampling (its id and stack range).
bool VeltoSampledThreadInit(VeltoSampledThread* out);
bool VeltoDebuggerAttached(void);
bool VeltoStackSampleTake(const VeltoSampledThread* thread, VeltoStackSample* out);

}  // extern "C"
