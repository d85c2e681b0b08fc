// The programs the user let control the app for half an hour or for good, remembered in
// "VeltoControlApprovals.json" beside the control socket. Nothing is kept in memory between calls:
// every operation reads the file afresh, ignores a file that isn't the user's alone, and writes
// through a private temporary file and one rename.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/value.h"

namespace control {

struct ControlPeer;

struct ControlApproval {
  std::string key;
  std::string name;
  std::string signedBy;
  std::optional<std::string> path;
  double added = 0;
  std::optional<double> until;

  static ControlApproval of(const ControlPeer& peer, const std::string& key, double added, std::optional<double> until);
  bool live(double t) const { return !until || t < *until; }
  // For the UI: times in milliseconds since 1970.
  velto::Value::Object dictionary() const;

  bool operator==(const ControlApproval& other) const = default;
};

class ControlApprovals {
 public:
  static constexpr const char* kFileName = "VeltoControlApprovals.json";
  static constexpr size_t kMaxEntries = 64;
  static constexpr size_t kMaxBytes = 262144;

  explicit ControlApprovals(std::string directory) : directory_(std::move(directory)) {}

  // The live approvals at `now`, oldest first, at most 64.
  std::vector<ControlApproval> load(double now);
  bool add(const ControlApproval& approval, double now);
  bool revoke(const std::string& key, double now);
  bool save(const std::vector<ControlApproval>& list);

  const std::string& directory() const { return directory_; }
  std::string path() const;
  const std::optional<std::string>& problem() const { return problem_; }

  // The file's approvals, or an error when the text isn't an array of well-formed approvals.
  static velto::Result<std::vector<ControlApproval>> decode(std::string_view text);
  static std::string encode(const std::vector<ControlApproval>& list);

 private:
  std::string directory_;
  std::optional<std::string> problem_;
};

}  // namespace control
