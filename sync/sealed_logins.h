// Saved website passwords cross the UI boundary only sealed. SealedLogins turns the engine's
// reply of saved logins into logins whose passwords are sealed for their origin and user name;
// LegacyPasswords rewrites sync documents at the module's boundary: plain passwords ("p")
// become sealed ones ("s") for the UI, and back before a record is sealed into the folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/value.h"
#include "sync/sync_keys.h"

namespace sync_app {

namespace SealedLogins {

using Seal = std::function<std::string(const std::string& password, const std::string& origin,
                                       const std::string& username)>;
// The logins with sealed passwords, or nothing (a malformed login, an error reply, no reply).
std::optional<velto::Value::Array> from(const std::optional<velto::Value>& reply, const Seal& seal);
// The realm with one trailing "/" removed, when it is an http or https origin.
std::optional<std::string> loginOrigin(const std::string& realm);

}  // namespace SealedLogins

namespace LegacyPasswords {

// The four bytes that open every JSON text beginning with "pw:".
inline constexpr std::string_view marker = "\"pw:";

// Failures of the rewrite (a document that doesn't parse, a password that doesn't seal or open).
struct Failed : std::exception {
  std::string domain;
  long code = 0;
  std::string message;
  const char* what() const noexcept override { return message.c_str(); }
};

// Throws Failed or SyncKeysError.
std::string rewrite(std::string_view data, const SyncKeys& keys, bool hiding);
// The text for the UI, or nothing when its legacy passwords couldn't be sealed (logged).
std::optional<std::string> hide(std::string_view data, const SyncKeys& keys);
velto::Value walk(const velto::Value& value, const SyncKeys& keys, bool hiding);
velto::Value password(const velto::Value& value, const SyncKeys& keys, bool hiding);
std::string withoutLoneSurrogates(std::string_view json);

}  // namespace LegacyPasswords

}  // namespace sync_app
