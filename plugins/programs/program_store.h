// The program store's small pieces: copying a plug-in's folder into a private copy (cloned where
// the file system can, else copied in the kernel) and the checks that judge such a copy, the
// per-plug-in and bin locks, the version folder's name, and the leases and after-update claims
// by which processes sharing one store keep their version folders. Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plugins {

struct ProgramPlaces;

struct PluginProgram {
  std::string name;
  std::string path;
  bool operator==(const PluginProgram&) const = default;
};

namespace PluginPrograms {

// Closes the descriptor it holds (if any) at the end of its scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor();
};

// The entry names of an open folder except "." and "..", read through a duplicate so the
// descriptor stays open; nothing when it can't be read.
std::optional<std::vector<std::string>> namesIn(int folder);

// ".leases", ".after-update", ".after-update-claim": written by the store at a version's top.
bool isRuntimeName(std::string_view name);

// Nothing, or the sentence naming what stopped the copy; the caller discards the destination.
std::optional<std::string> copyTree(int from, int to, const std::optional<std::string>& relative = std::nullopt);
// Whether an earlier copy is still as the copy made it (modes of files, no links).
std::optional<std::string> checkTree(int folder, const std::optional<std::string>& relative = std::nullopt);
// The copy's manifest still has the approval and every program is an executable file in it.
std::optional<std::string> checkCopy(const std::string& copy, const std::string& folderId, const std::string& approved,
                                     const std::vector<PluginProgram>& programs);
// Every program's path reaches, below the folder and without links, an executable regular
// file; nothing, or the first program that doesn't.
std::optional<PluginProgram> missingProgram(int folder, const std::vector<PluginProgram>& programs);

// The per-plug-in lock ".<name>.lock" and the bin lock ".bin.lock" in the store, waiting;
// -1 when they can't be had. Closing the descriptor releases the lock.
int lock(const std::string& plugin, const ProgramPlaces& places);
int binLock(const ProgramPlaces& places);

// The version characters of the version (at most 48, no leading "." or "-"; "0.0.0" when none
// are left), "-" and the approval digest's first 12 characters.
std::string versionFolderName(const std::optional<std::string>& version, const std::string& approved);
std::string versionFolder(const std::string& plugin, const std::string& version, const ProgramPlaces& places);

// The start of a process in whole seconds since 1970, from /proc; nothing when there is none.
std::optional<long long> processStartSeconds(long pid);
// A record for `pid` written at `modified` (whole seconds) is live: the process exists and
// started no later than that.
bool recordIsLive(long pid, long long modified);

// A lease of this process on a version folder: its file's path, or nothing. Taking it again
// renews its time. The caller removes the file when it is done.
std::optional<std::string> lease(const std::string& plugin, const std::string& version, const ProgramPlaces& places);
// At least one live lease in the version folder; stale lease files met on the way are removed.
bool isLeased(const std::string& versionFolder);
bool claimAfterUpdate(const std::string& plugin, const std::string& version, const ProgramPlaces& places);
void releaseAfterUpdate(const std::string& plugin, const std::string& version, const ProgramPlaces& places);
void markAfterUpdate(const std::string& plugin, const std::string& version, const ProgramPlaces& places);
bool needsAfterUpdate(const std::string& plugin, const std::string& version, const ProgramPlaces& places);

}  // namespace PluginPrograms

}  // namespace plugins
