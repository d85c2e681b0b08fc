// Tests play the engine's part here: start an engine without running the loop, emit events to
// the installed sink, delay or drop the next reply of a function, refuse a profile, and read what
// the engine was asked to do.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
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
// The next reply of `function` is this text instead of the engine's answer (none: no text at all).
void replaceNextReply(const std::string& function, std::optional<std::string> text);
// Every call for this profile folder answers {"error":"profile refused"}, and loading the folder
// name (its last component) fails.
void refuseProfile(const std::string& pathOrDirectoryName);

// The next deleteProfile fails (the profile stays).
void failNextProfileDeletion();
// The next sleepIdleProfile answers this reason.
void refuseNextSleep(const std::string& reason);
// What the app answered to install prompts, in order; how often reserved keys changed.
std::vector<std::pair<std::string, bool>> resolvedInstallPrompts();
int reservedShortcutChanges();
// Downloads the engine reports for a profile folder; a change is sent as "downloads.changed".
void addDownload(const std::string& profilePath, const velto::Value& download);

// What the app asked of the engine's choosers, casting, prompts and tracing, in order
// ("selectDevice 3 1", "resolvePermission p1 allow 1"...).
std::vector<std::string> engineRequests();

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
