// What the UI reaches to put a plug-in's programs on the command path and take them off: each
// request is checked in a fixed order (name, folder, official copy, reserved program names,
// approval) and handed to the program store; the default bin folder gets its login PATH line; a
// new version's after-update steps run in the background and are stopped at quit, and how many
// had to be stopped is kept for the UI. Requests are numbered per plug-in, so only the latest one
// for a plug-in does any work; every job runs on the serial queue "velto.plugin-programs".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/value.h"
#include "shell/updater/after_update_runs.h"
#include "plugins/programs/program_store.h"

namespace dispatch {
class Queue;
}

namespace plugins {

struct ProgramPlaces;

namespace PluginProgramLinks {

using Reply = velto::Value::Object;

void link(velto::Value::Object request, std::function<void(Reply)> done);
void unlink(const std::string& name, std::vector<std::string> programs, bool remove, std::function<void(Reply)> done);
void legacyInstalled(std::function<void(std::vector<std::string>)> done);
void registry(std::function<void(velto::Value)> done);
void sweep(std::vector<std::string> keeping, std::function<void()> done);

const dispatch::Queue& queue();
int64_t request(const std::string& name);
bool isCurrent(const std::string& name, int64_t generation);
Reply linkNow(const velto::Value::Object& request, int64_t generation);
void addToLoginPath(const ProgramPlaces& places);

// After-update steps: one program path inside the plug-in's folder and its arguments.
struct AfterUpdateStep {
  std::string path;
  std::vector<std::string> arguments;
};

struct AfterUpdateRun {
  std::string plugin;
  std::string version;
  std::vector<AfterUpdateStep> steps;
  size_t from = 0;
  bool succeeded = true;
  std::vector<PluginProgram> programs;
  std::string store, binDir;
  std::vector<std::string> shadowable;
  int64_t generation = 0;
  std::optional<std::string> digest;
};

const dispatch::Queue& afterUpdateQueue();
void runAfterUpdateSteps(AfterUpdateRun run);
std::map<std::string, std::string> childEnvironment(const ProgramPlaces& places);
// What a step may see: its version folder, a private temporary folder, and of the homes its
// environment names only those beside Velto's data (never the user's home, the data or settings).
sandbox::Confinement stepConfinement(const std::string& versionFolder,
                                     const std::map<std::string, std::string>& environment,
                                     const std::string& temporary);
void watchQuit();
// The quit flow's wait for the after-update programs: `done` once, on the main queue, within 2.5 s.
void stopAfterUpdates(std::function<void()> done);

// The counts of programs stopped at quit, kept in "after-update-quit-stops.json" under the
// consent value the UI last gave (nothing is kept while it is empty).
void setQuitStopsConsent(std::string consent);
void recordWithinLimit(AfterUpdateQuitStops counts);
void recordQuitStops(AfterUpdateQuitStops counts, const std::string& consent);
std::pair<std::string, AfterUpdateQuitStops> readQuitStops(const std::string& path);
// The counts parsed from the file's text: the empty consent and zeros for anything malformed;
// counts that don't fit saturate.
std::pair<std::string, AfterUpdateQuitStops> parseQuitStops(std::string_view text);
void takeQuitStops(std::function<void(Reply)> done);

}  // namespace PluginProgramLinks

}  // namespace plugins
