// Installing a plug-in's programs: under its lock in the program store, reuse an earlier copy
// that is still exactly right or copy its folder into a fresh stage, check and seal it, move it
// into place as a version folder, switch "current" to it and link every program into the bin
// folder. With an earlier version the switch is all or nothing.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "plugins/programs/link_checks.h"
#include "plugins/store/plugin_types.h"
#include "plugins/store/program_registry.h"

namespace plugins {

struct ProgramPlaces;

namespace PluginPrograms {

std::variant<ProgramsLinked, FolderRefusal> install(const std::string& plugin, const OpenedFolder& from,
                                                    const std::string& approved,
                                                    const std::optional<std::string>& version,
                                                    const std::vector<PluginProgram>& programs,
                                                    const ProgramPlaces& places,
                                                    const std::optional<std::string>& expectedDigest,
                                                    const std::optional<LegacyInstall>& adoption);

}  // namespace PluginPrograms

}  // namespace plugins
