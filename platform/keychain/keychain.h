// The keychain: generic password items, each named by a service and an account, kept by the
// desktop's Secret Service (through libsecret) in the user's default collection. Add, find,
// update, delete and the listing of a service's accounts, with the same answers for every caller that keeps a secret on this device;
// and the read of an item another program keeps there under its own schema.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/secret_bytes.h"

namespace keychain {

enum class Status {
  ok,
  notFound,     // no item matches
  duplicate,    // add: an item of that service and account exists already
  unavailable,  // no Secret Service on the session bus, or its collection stays locked
  failed,       // any other refusal of the service
};

// "ok", "notFound", "duplicate", "unavailable", "failed"
const char* statusName(Status status);

// Which item: generic passwords match on service and account. An item saved as synchronizable
// never matches a query for one that isn't, and the other way round.
struct GenericPassword {
  std::string service;
  std::string account;
  bool synchronizable = false;
};

// Adds a new item with its label; `duplicate` when one matches already (it is left unchanged).
Status add(const GenericPassword& item, const std::string& label, std::span<const uint8_t> secret);
// The secret of the matching item.
velto::Outcome<velto::SecretBytes, Status> find(const GenericPassword& item);
// Replaces the secret of the matching item, keeping its label; `notFound` when there is none.
Status update(const GenericPassword& item, std::span<const uint8_t> secret);
// Deletes the matching item; `notFound` when there is none.
Status remove(const GenericPassword& item);
// The accounts of a service's items (device-only, or synchronizable ones), each once, sorted;
// an empty list when it has none. Secrets stay where they are: only attributes are read.
velto::Outcome<std::vector<std::string>, Status> accounts(const std::string& service, bool synchronizable = false);

// An item another program keeps in the Secret Service under a schema of its own (its
// "xdg:schema" attribute), picked by its attributes; read only, for importing that program's data.
struct ForeignItem {
  std::string schema;
  std::vector<std::pair<std::string, std::string>> attributes;
};
// The secret of the first matching item; `notFound` when none matches or none gives its secret.
velto::Outcome<velto::SecretBytes, Status> find(const ForeignItem& item);

}  // namespace keychain
