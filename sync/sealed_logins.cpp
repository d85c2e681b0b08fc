/*
 * Prepares saved logins and older sync documents for syncing. SealedLogins::from checks a reply of
 * logins, keeps one entry per realm and user, drops realms that are not bare web origins, and
 * seals each password with the caller's Seal. LegacyPasswords::hide parses a sync document, walks
 * it for password entries under "pw:" keys and seals their plain passwords with SyncKeys. If the
 * parse fails, it retries once after replacing lone surrogate escapes. Failures are logged and
 * yield nothing.
 */
#include "sync/sealed_logins.h"

#include <set>

#include "base/json.h"
#include "base/log.h"
#include "base/utf8.h"
#include "sync/text.h"

namespace sync_app {

namespace {
void syncLog(const std::string& message) { velto::log::line("[sync] ", message); }
}  // namespace

namespace SealedLogins {

std::optional<std::string> loginOrigin(const std::string& realm) {
  std::string origin = realm;
  // One trailing slash is dropped, so a realm that ends in "/" right after the host still counts
  // as an origin.
  if (!origin.empty() && origin.back() == '/') origin.pop_back();
  // ^https?://[^/\s]+$
  std::string_view rest;
  if (text::startsWith(origin, "http://")) rest = std::string_view(origin).substr(7);
  else if (text::startsWith(origin, "https://")) rest = std::string_view(origin).substr(8);
  else return std::nullopt;
  // A scheme with no host is rejected, and any slash or whitespace after the scheme means there is
  // more than a bare origin.
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return std::nullopt;
  return origin;
}

std::optional<velto::Value::Array> from(const std::optional<velto::Value>& reply, const Seal& seal) {
  const velto::Value* logins = reply && reply->isObject() ? reply->find("logins") : nullptr;
  // The reply counts only if "logins" is an array in which every element is an object.
  bool allMaps = logins && logins->isArray();
  if (allMaps)
    for (const auto& l : logins->asArray()) allMaps = allMaps && l.isObject();
  if (!allMaps) {
    const velto::Value* error = reply && reply->isObject() ? reply->find("error") : nullptr;
    std::string why = "no reply";
    // The error is logged as its string, or as JSON text when it is not a string; with no reply or
    // no error field, the log says "no reply".
    if (error) why = error->isString() ? error->asString() : velto::JSONText(*error);
    syncLog("reading passwords: " + why);
    return std::nullopt;
  }
  velto::Value::Array out;
  std::set<std::string> seen;
  for (const auto& login : logins->asArray()) {
    const velto::Value &realm = login["realm"], &username = login["username"], &pw = login["password"],
                       &created = login["created"];
    if (!realm.isString() || !username.isString() || !pw.isString() || !created.isNumber()) {
      // One malformed login rejects the whole list rather than letting part of it sync.
      syncLog("reading passwords: a malformed login; not syncing passwords now");
      return std::nullopt;
    }
    // A NUL separator keeps realm and username apart in the key. The first login for a pair wins
    // and later ones are skipped, and this happens before the origin check.
    std::string key = realm.asString() + std::string(1, '\0') + username.asString();
    if (!seen.insert(key).second) continue;
    auto origin = loginOrigin(realm.asString());
    if (!origin) continue;
    velto::Value::Object entry{{"origin", *origin}, {"username", username.asString()}};
    try {
      entry.set("sealed", seal(pw.asString(), *origin, username.asString()));
    } catch (...) {
      syncLog("reading passwords: one login couldn't be sealed; listing it as passwordless so sync leaves it alone");
      entry.set("passwordless", true);
    }
    entry.set("created", created);
    out.push_back(velto::Value(std::move(entry)));
  }
  return out;
}

}  // namespace SealedLogins

namespace LegacyPasswords {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The \uXXXX unit at `i` (a backslash), or -1.
long unitAt(std::string_view d, size_t i) {
  if (i + 5 >= d.size() || d[i + 1] != 'u') return -1;
  long v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = hexValue(d[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

std::string withoutLoneSurrogates(std::string_view d) {
  std::string out;
  out.reserve(d.size());
  for (size_t i = 0; i < d.size();) {
    // Ordinary characters, and a backslash that is the last character, are copied as they are.
    if (d[i] != '\\' || i + 1 == d.size()) {
      out += d[i++];
      continue;
    }
    long unit = unitAt(d, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      out.append(d.substr(i, 2));
      i += 2;
      continue;
    }
    if (unit <= 0xDBFF) {
      long next = i + 6 < d.size() && d[i + 6] == '\\' ? unitAt(d, i + 6) : -1;
      // A high surrogate directly followed by a low one is a valid pair, and its 12 characters are
      // kept.
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(d.substr(i, 12));
        i += 12;
        continue;
      }
    }
    out += "\\ufffd";
    i += 6;
  }
  return out;
}

velto::Value password(const velto::Value& value, const SyncKeys& keys, bool hiding) {
  // Values without string "o" and "u" come back unchanged, as do entries that lack the field to
  // convert.
  if (!value.isObject() || !value["o"].isString() || !value["u"].isString()) return value;
  const std::string& o = value["o"].asString();
  const std::string& u = value["u"].asString();
  velto::Value out = value;
  if (hiding) {
    if (!value["p"].isString()) return value;
    // Origin and username go to SyncKeys along with the text. Hiding replaces plain "p" with
    // sealed "s", and showing replaces "s" with "p"; exceptions from the keys propagate.
    std::string sealed = keys.sealPassword(value["p"].asString(), o, u);
    out.asObject().erase("p");
    out.asObject().set("s", sealed);
  } else {
    if (!value["s"].isString()) return value;
    std::string plain = keys.openPassword(value["s"].asString(), o, u);
    out.asObject().erase("s");
    out.asObject().set("p", plain);
  }
  return out;
}

velto::Value walk(const velto::Value& value, const SyncKeys& keys, bool hiding) {
  if (value.isArray()) {
    velto::Value::Array out;
    for (const auto& element : value.asArray()) out.push_back(walk(element, keys, hiding));
    return velto::Value(std::move(out));
  }
  if (!value.isObject()) return value;
  const velto::Value* k = value.find("k");
  // An object whose string "k" starts with "pw:" and that has a "v" is itself an entry; only its
  // "v" is converted, and nothing below it is walked.
  if (k && k->isString() && text::startsWith(k->asString(), "pw:") && value.find("v")) {
    velto::Value out = value;
    out.asObject().set("v", password(value["v"], keys, hiding));
    return out;
  }
  velto::Value::Object out;
  for (const auto& [key, member] : value.asObject()) {
    // Members under other keys are walked recursively. Under a "pw:" key, a string is dropped, an
    // object with "v" has that value converted, and anything else is kept unchanged.
    if (!text::startsWith(key, "pw:")) {
      out.append(key, walk(member, keys, hiding));
    } else if (member.isString()) {
      continue;  // a bare password text under its key: dropped
    } else if (member.isObject() && member.find("v")) {
      velto::Value entry = member;
      entry.asObject().set("v", password(member["v"], keys, hiding));
      out.append(key, std::move(entry));
    } else {
      out.append(key, member);
    }
  }
  return velto::Value(std::move(out));
}

std::string rewrite(std::string_view data, const SyncKeys& keys, bool hiding) {
  // A fragment parse lets the top of the document be any JSON value, not only an object or array.
  auto parsed = velto::parseJSON(data, velto::JSONTop::Fragment);
  if (!parsed.ok()) {
    // The reparse runs only after a failure, so a document that parses is never altered by
    // surrogate replacement.
    parsed = velto::parseJSON(withoutLoneSurrogates(data), velto::JSONTop::Fragment);
    if (!parsed.ok()) {
      Failed f;
      f.domain = "NSCocoaErrorDomain";
      f.code = 3840;  // the JSON reader's code for text it can't read
      f.message = "The sync document isn't valid JSON: " + parsed.error();
      throw f;
    }
  }
  velto::Value result = walk(*parsed, keys, hiding);
  std::string out = velto::JSONText(result);
  // A writer answer of "null" for a value that is not null counts as a failure to write.
  if (out == "null" && !result.isNull()) {
    Failed f;
    f.domain = "NSCocoaErrorDomain";
    f.code = 3851;
    f.message = "The sync document couldn't be written as JSON.";
    throw f;
  }
  return out;
}

std::optional<std::string> hide(std::string_view data, const SyncKeys& keys) {
  // Documents without the marker skip parsing and only pass through velto::utf8::lenient.
  if (data.find(marker) == std::string_view::npos) return velto::utf8::lenient(data);
  try {
    return velto::utf8::lenient(rewrite(data, keys, true));
  } catch (const Failed& f) {
    syncLog("a sync document with legacy passwords couldn't be sealed (" + f.domain + " " + std::to_string(f.code) +
            "); not reading it");
  } catch (const SyncKeysError& e) {
    // A SyncKeysError is logged with its failure number; both caught kinds give nothing, and any
    // other exception escapes this function.
    syncLog(std::string("a sync document with legacy passwords couldn't be sealed (SyncKeys.Failure ") +
            std::to_string(int(e.failure())) + "); not reading it");
  }
  return std::nullopt;
}

}  // namespace LegacyPasswords

}  // namespace sync_app
