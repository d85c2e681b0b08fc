// Tests play the engine's part here: start an engine without running the loop, emit events to
// the installed sink, delay or drop the next reply of a function, refuse a profile, and read what
// the engine was asked to do.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/engine/engine.h"

namespace engine::testing {

// Makes the shared engine with this command line and delegate as runWithArgc would, without
// running the loop; the delegate's engineDidStart runs on the next main-queue turn.
std::shared_ptr<ZozuvIzirEngine> start(std::vector<std::string> arguments, const runtime::Id& delegate = nullptr);
// Drops the shared engine, every hook and the in-memory state (files on disk stay).
void reset();

// Calls the installed event sink at once (no-op without one). `data` is sent as JSON text.
void emitEvent(const std::string& name, const velto::Value& data);
void emitRawEvent(const char* name, const char* dataJSON);
bool hasEventSink();

// The next reply of `function` comes `delay` later on the main queue (on the clock, so virtual
// time moves it); dropNextReply never answers it.
void delayNextReply(const std::string& function, std::chrono::nanoseconds delay);
void dropNextReply(const std::string& function);
// Every call for this profile folder answers {"error":"profile refused"}, and loading the folder
// name (its last component) fails.
void refuseProfile(const std::string& pathOrDirectoryName);

struct Call {
  std::string function;
  std::string profilePath;
  std::string argsJSON;  // empty when none
  bool hadArgs = false;
};
// Calls the engine answered or dropped, in order.
std::vector<Call> calls();
std::vector<long> cancelledDeviceChoosers();
std::vector<long> closedCastDialogs();

}  // namespace engine::testing
