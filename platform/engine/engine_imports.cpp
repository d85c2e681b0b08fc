// The engine's answers to the calls that hand it imported data and read saved logins back:
// "vc_cookies_import" (cookies into the profile's cookie jar, the same jar the developer-tools
// methods read), "vc_autofill_import" (addresses kept beside the profile's other state, cards in
// memory, as the save calls keep them) and "vc_passwords_logins" (the saved logins with their
// passwords, for the sync module).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/secret_bytes.h"
#include "platform/engine/engine_functions.h"

namespace engine {
namespace {

using velto::Value;

constexpr const char* kCookies = "cookies";

Value error(const std::string& message) { return Value::object({{"error", message}}); }

std::string text(const Value& v, const char* key) {
  const Value* found = v.find(key);
  return found && found->isString() ? found->asString() : std::string();
}

Value::Array& listIn(FunctionCall& call, const std::string& concern, const char* key) {
  Value& entries = profileState(call, concern)[key];
  if (!entries.isArray()) entries = Value::array();
  return entries.asArray();
}

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The developer-tools spelling of an imported same-site text; nothing for "unspecified".
std::optional<std::string> sameSiteOf(const std::string& value) {
  if (value == "lax") return "Lax";
  if (value == "strict") return "Strict";
  if (value == "none") return "None";
  return std::nullopt;
}

// One imported cookie in the jar's form, or nothing when it can't be a cookie.
std::optional<Value> jarCookie(const Value& in) {
  if (!in.isObject()) return std::nullopt;
  const Value& name = in["name"];
  const Value& value = in["value"];
  std::string domain = lowered(text(in, "domain"));
  if (!name.isString() || name.asString().empty() || !value.isString()) return std::nullopt;
  std::string bare = domain;
  while (!bare.empty() && bare.front() == '.') bare.erase(bare.begin());
  if (bare.empty()) return std::nullopt;
  std::string path = text(in, "path");
  if (path.empty() || path.front() != '/') path = "/";
  // Imported times are milliseconds since 1970; the jar keeps seconds, -1 for a session cookie.
  const Value& expiresMs = in["expires"];
  double expires = expiresMs.isNumber() && std::isfinite(expiresMs.asDouble()) ? expiresMs.asDouble() / 1000.0 : -1;
  Value::Object cookie{{"name", name},
                       {"value", value},
                       {"domain", domain},
                       {"path", path},
                       {"expires", expires},
                       {"size", static_cast<int64_t>(name.asString().size() + value.asString().size())},
                       {"httpOnly", in["httpOnly"].isBool() && in["httpOnly"].asBool()},
                       {"secure", in["secure"].isBool() && in["secure"].asBool()},
                       {"session", expires <= 0}};
  if (auto sameSite = sameSiteOf(text(in, "sameSite"))) cookie.set("sameSite", *sameSite);
  if (in["partitionKey"].isObject()) cookie.set("partitionKey", in["partitionKey"]);
  return Value(std::move(cookie));
}

// {"cookies": [...], "replaceOlder"?: bool}: a cookie of the same name, domain and path stays
// as it is (counted "existing") unless replaceOlder asks for it to be replaced ("replaced").
Value cookiesImport(FunctionCall& call) {
  const Value* cookies = call.args.find("cookies");
  if (!cookies || !cookies->isArray()) return error("bad arguments");
  const Value* replace = call.args.find("replaceOlder");
  bool replaceOlder = replace && replace->isBool() && replace->asBool();
  Value::Array& jar = listIn(call, kCookies, "cookies");
  int64_t imported = 0, rejected = 0, existing = 0, replaced = 0;
  for (const Value& in : cookies->asArray()) {
    auto cookie = jarCookie(in);
    if (!cookie) {
      ++rejected;
      continue;
    }
    const Value& made = *cookie;
    auto same = std::find_if(jar.begin(), jar.end(), [&](const Value& c) {
      return c["name"] == made["name"] && c["domain"] == made["domain"] && c["path"] == made["path"];
    });
    if (same == jar.end()) {
      jar.push_back(std::move(*cookie));
      ++imported;
    } else if (replaceOlder) {
      *same = std::move(*cookie);
      ++replaced;
    } else {
      ++existing;
    }
  }
  if (imported + replaced > 0) saveProfileState(call, kCookies);
  return Value::object({{"imported", imported}, {"rejected", rejected}, {"existing", existing}, {"replaced", replaced}});
}

// A fresh id, as the save calls make them (a count could meet an id left by a removal).
std::string newId(const char* prefix) {
  uint8_t bytes[8];
  velto::crypto::randomBytes(bytes, sizeof bytes);
  return std::string(prefix) + velto::encoding::hexEncode(std::span<const uint8_t>(bytes, sizeof bytes));
}

// {"addresses": [...], "cards": [...]}: every address with at least one field and every card
// with a number is kept, as the save calls keep them.
Value autofillImport(FunctionCall& call) {
  const Value* addresses = call.args.find("addresses");
  const Value* cards = call.args.find("cards");
  if ((addresses && !addresses->isArray()) || (cards && !cards->isArray())) return error("bad arguments");
  int64_t addressCount = 0, cardCount = 0;
  if (addresses) {
    Value::Array& kept = listIn(call, "autofill", "addresses");
    for (const Value& a : addresses->asArray()) {
      if (!a.isObject() || a.asObject().empty()) continue;
      Value address = a;
      address.asObject().set("id", newId("address-"));
      kept.push_back(std::move(address));
      ++addressCount;
    }
    if (addressCount > 0) saveProfileState(call, "autofill");
  }
  if (cards) {
    Value::Array& kept = listIn(call, "cards", "cards");
    for (const Value& c : cards->asArray()) {
      std::string number = text(c, "number");
      if (!c.isObject() || number.empty()) continue;
      Value card = c;
      card.asObject().erase("number");
      card.asObject().set("id", newId("card-"));
      card.asObject().set("numberHex", velto::encoding::hexEncode(
                                           std::span(reinterpret_cast<const uint8_t*>(number.data()), number.size())));
      card.asObject().set("lastFour", number.substr(number.size() > 4 ? number.size() - 4 : 0));
      velto::wipe(number.data(), number.size());
      kept.push_back(std::move(card));
      ++cardCount;
    }
  }
  return Value::object({{"addresses", addressCount}, {"cards", cardCount}});
}

// {"logins": [{"realm", "username", "password", "created"}]}: the saved logins with their
// passwords (the realm is the login's origin; a login saved without a time counts from 0).
Value passwordsLogins(FunctionCall& call) {
  Value::Array logins;
  for (const Value& login : listIn(call, "passwords", "logins")) {
    auto bytes = velto::encoding::hexDecode(text(login, "passwordHex"));
    if (!bytes) continue;
    std::string password(bytes->begin(), bytes->end());
    velto::wipe(bytes->data(), bytes->size());
    const Value& created = login["created"];
    logins.push_back(Value::object({{"realm", login["origin"]},
                                    {"username", login["username"]},
                                    {"password", std::move(password)},
                                    {"created", created.isNumber() ? created.asDouble() : 0.0}}));
  }
  return Value::object({{"logins", Value::array(std::move(logins))}});
}

}  // namespace

void addImportFunctions(std::map<std::string, FunctionHandler>& table) {
  table.emplace("vc_cookies_import", cookiesImport);
  table.emplace("vc_autofill_import", autofillImport);
  table.emplace("vc_passwords_logins", passwordsLogins);
}

}  // namespace engine
