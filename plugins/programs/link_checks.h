// Whether a plug-in's program may take its name on the command path (a program name, a private
// bin folder, no system program hidden, and the name free, the plug-in's own or a leftover), and
// the operations resting on it: linking an app-provided plug-in's earlier copy as it stands, and
// taking a plug-in's programs off the path when its current copy isn't one the app checked.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "plugins/programs/bin_folder.h"
#include "plugins/programs/legacy_installs.h"
#include "plugins/programs/program_store.h"
#include "plugins/store/plugin_types.h"

namespace plugins {

struct ProgramsLinked {
  std::string version;
  bool fresh = false;
  std::vector<std::string> linked;
  std::map<std::string, LinkRefusal> refusals;
  LegacyAdoption adoption = LegacyAdoption::none;
  std::optional<std::string> kept;
  bool operator==(const ProgramsLinked&) const = default;

  std::map<std::string, std::string> refused() const;
  std::map<std::string, std::string> causes() const;
};

struct TrustedProgramCopy {
  std::optional<std::string> version;
  std::string approved;
  std::string digest;
  bool operator==(const TrustedProgramCopy&) const = default;
};

enum class CurrentCheck { untouched, dropped, failed };

// The bin folder as opened for one piece of link work, or why it couldn't be.
using OpenedBin = std::variant<std::unique_ptr<BinFolder>, LinkRefusal>;

namespace PluginPrograms {

std::string linkTargetPath(const PluginProgram& program, const std::string& plugin, const ProgramPlaces& places);
std::optional<LinkRefusal> linkProblem(const PluginProgram& program, const std::string& plugin,
                                       const ProgramPlaces& places, const OpenedBin& bin,
                                       const std::optional<std::string>& adoptTarget,
                                       const std::optional<std::string>& deadLegacyLauncher);
// Makes binDir/<name> a link to its target when the check allows: nothing, or the refusal.
std::optional<LinkRefusal> placeLink(const PluginProgram& program, const std::string& target, const BinFolder& bin,
                                     const ProgramPlaces& places);

std::variant<ProgramsLinked, FolderRefusal> keepLegacy(const std::string& plugin,
                                                       const std::vector<PluginProgram>& programs,
                                                       const ProgramPlaces& places);
bool legacyHolds(const std::string& folder, const std::vector<PluginProgram>& programs);
// The plug-in's current store folder when it is the copy the app made from plug-in files it
// provided itself (folder id "bundled").
std::optional<std::string> legacyCopy(const std::string& plugin, const ProgramPlaces& places);
bool currentIsTrusted(const std::string& version, const std::string& plugin, const std::vector<PluginProgram>& programs,
                      const ProgramPlaces& places, const std::vector<TrustedProgramCopy>& trusted,
                      const std::set<std::string>& bundledDigests);
CurrentCheck dropCurrentUnlessTrusted(const std::string& plugin, const std::vector<PluginProgram>& programs,
                                      const ProgramPlaces& places, const std::vector<TrustedProgramCopy>& trusted,
                                      const std::set<std::string>& bundledDigests,
                                      const std::optional<std::string>& onlyVersion);

}  // namespace PluginPrograms

}  // namespace plugins
