// The page engine's command line: the fixed arguments, the extras of background and development
// instances, the launch configuration's engine switches, and the merge that leaves each feature
// once, in one enable and one disable list. Pure functions of their inputs.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velto_host {

struct EngineCommandLineInputs {
  // The program's own argument 0, none when the count was below 1 or it was null.
  std::optional<std::string> argument0;
  // The program's arguments from index 1, up to the first null entry.
  std::vector<std::string> programArguments;
  std::string engineDataFolder;
  // A development instance (a configured data folder, or code without a team identifier) gets
  // the mock keychain, remote debugging, "chromiumSwitches" and the program's own switches (its
  // links are the application's, never the engine's).
  bool developmentInstance = false;
  bool background = false;
  bool allowOcclusion = false;
  bool allowAudio = false;
  std::vector<std::string> engineSwitches;
  std::optional<int> remoteDebuggingPort;
  std::optional<std::string> chromiumSwitches;
};

// Argument 0 followed by the collected arguments, before the feature merge.
std::vector<std::string> CollectEngineArguments(const EngineCommandLineInputs& inputs);

// Rewrites the arguments from index 1 on so that each feature appears once: the last mention of a
// feature wins, in either list; "--" and everything after it stay unmerged at the end.
std::vector<std::string> MergeFeatureLists(const std::vector<std::string>& arguments);

// The final command line: CollectEngineArguments, then MergeFeatureLists.
std::vector<std::string> EngineCommandLine(const EngineCommandLineInputs& inputs);

}  // namespace velto_host
