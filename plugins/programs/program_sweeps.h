// Getting rid of what the program store no longer needs without removing a version folder some
// process still uses: the sweep of one plug-in's program folder, the withdrawal of one plug-in
// (links off the path, "current" and "previous" gone, unleased copies removed), removal of its
// whole program folder, and the withdrawal of every plug-in but a given set.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace plugins {

struct ProgramPlaces;

namespace PluginPrograms {

// The caller holds the plug-in's lock.
void sweepLocked(const std::string& plugin, const ProgramPlaces& places, bool keepCurrent);
void withdrawLocked(const std::string& plugin, const std::vector<std::string>& programs, const ProgramPlaces& places);
// True when the plug-in's program folder is gone afterwards (or never was).
bool remove(const std::string& plugin, const std::vector<std::string>& programs, const ProgramPlaces& places);
void withdrawAllBut(const std::set<std::string>& keeping, const ProgramPlaces& places,
                    const std::set<std::string>& keepingCopies);
// Discards a version folder unless a live lease holds it, checking the leases again once it is
// under its ".trash-" name and putting it back when one was taken meanwhile. True when it went.
bool discardUnleased(const std::string& folder, const std::string& name);

}  // namespace PluginPrograms

}  // namespace plugins
