// The rule for reading one scope folder of the sync folder: from the file names found and the ids
// already held, which records to open, which are still placeholders awaiting download, and which
// ids are there at all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velto_core {

// {"names": [...], "known": [...]} ("known" optional), or the array [names] / [names, known].
struct ListingRequest {
  std::vector<std::string> names;
  std::vector<std::string> known;

  // Nothing for anything but that shape: bad JSON, wrong types, a missing "names", an unknown or
  // repeated member, or more than blanks after the value.
  static std::optional<ListingRequest> parse(std::span<const uint8_t> json);
};

struct ListingReply {
  std::vector<std::string> open;     // record files ("<id>.qms") whose id isn't known
  std::vector<std::string> pending;  // placeholders (".<id>.qms.icloud") of ids not known
  std::vector<std::string> present;  // every id seen, once

  static ListingReply list(const ListingRequest& request);
  // {"open":[...],"pending":[...],"present":[...]}, compact.
  std::string json() const;
};

}  // namespace velto_core
