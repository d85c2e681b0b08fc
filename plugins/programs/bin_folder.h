// The folder whose links put plug-in programs on the user's command path, opened once by
// descriptor after a walk from "/" that trusts no lookup by path, and the few operations link
// management needs relative to it. Also the refusal the bin folder and the link checks give, how
// a link there is recognised as a plug-in's, and taking a plug-in's unwanted links off.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plugins {

struct ProgramPlaces;

struct LinkRefusal {
  enum class Cause { name, binFolder, binShared, shadowed, taken, otherPlugin, busy, io };
  std::string reason;
  Cause cause = Cause::io;
  bool operator==(const LinkRefusal&) const = default;

  static std::string_view causeName(Cause cause);
  static std::optional<Cause> causeFromName(std::string_view name);
};

class BinFolder {
 public:
  BinFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~BinFolder();
  BinFolder(const BinFolder&) = delete;
  BinFolder& operator=(const BinFolder&) = delete;

  static std::variant<std::unique_ptr<BinFolder>, LinkRefusal> open(const std::string& path, bool creating);

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Links are never followed unless said so. Nothing: the check failed for another reason
  // than the entry's absence.
  std::optional<bool> exists(const std::string& name) const;
  bool isLink(const std::string& name) const;
  // A link whose target, or a folder on the way to it, is missing.
  bool leadsNowhere(const std::string& name) const;
  // Both followed: the same device and file number.
  bool isSameFile(const std::string& name, const std::string& absolute) const;
  std::optional<std::vector<std::string>> names() const;
  // Makes the entry a link to `target` in one step (a temporary link renamed over it).
  bool swap(const std::string& name, std::string_view target) const;

  static std::optional<std::string> readLinkBytes(int folder, const std::string& name);

 private:
  int fd_;
  std::string path_;
};

namespace PluginPrograms {

// The plug-in whose store folder a link target points into through its "current" link.
std::optional<std::string> launcherOwner(std::string_view target, const std::string& store);
// Removes every link of `plugin` in the bin folder whose name isn't kept. Holds the bin lock.
void unlinkOthers(const std::string& plugin, const std::set<std::string>& keeping, const ProgramPlaces& places,
                  const BinFolder& bin);

}  // namespace PluginPrograms

namespace PluginPrograms::testing {
// Called between two steps of a walk that another program could race ("bin.examined": a part of
// the bin path was examined and is about to be opened; "copy.examined": a file of a plug-in's
// folder was examined and is about to be opened; "sweep.renamed": an unleased version folder was
// renamed to its ".trash-" path, given as the name), with the folder descriptor and the name.
void setRaceHook(std::function<void(std::string_view step, int folder, const std::string& name)> hook);
void race(std::string_view step, int folder, const std::string& name);
}  // namespace PluginPrograms::testing

}  // namespace plugins
