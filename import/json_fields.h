// Small helpers for the records' JSON forms: write optional fields only when present, read
// required fields strictly and optional ones leniently (missing or null is absent).
#pragma once

#include <cmath>
#include <string>

#include "base/value.h"
#include "import/records.h"

namespace velto_import::json {

// Writes the key every time; put is for fields that are always present in the record.
inline void put(Value::Object& o, const char* key, Value v) { o.append(key, std::move(v)); }
// An empty optional writes no key at all rather than null, and optional() reads a missing key back
// as absent, so the field round-trips.
template <typename T>
void putOptional(Value::Object& o, const char* key, const std::optional<T>& v) {
  if (v) o.append(key, Value(*v));
}
// String lists are written as a JSON list built one string Value at a time; an engaged empty
// vector still writes [], which reads back as present.
inline void putOptional(Value::Object& o, const char* key, const std::optional<std::vector<std::string>>& v) {
  if (!v) return;
  Value::Array a;
  for (const auto& s : *v) a.push_back(Value(s));
  o.append(key, Value(std::move(a)));
}

// The entries of a list that are objects, in order; none for a value that isn't a list. For
// other browsers' files, read leniently.
inline std::vector<const Value*> objects(const Value* list) {
  // The returned pointers point into the given list and stay valid only while it lives; skipped
  // entries mean positions can differ from the list's.
  std::vector<const Value*> out;
  if (!list || !list->isArray()) return out;
  for (const Value& v : list->asArray()) {
    if (v.isObject()) out.push_back(&v);
  }
  return out;
}

// Every strict reader throws through here; being noreturn lets integer end with a fail call and no
// return.
[[noreturn]] inline void fail(const std::string& why) { throw JSONReadError(why); }

// Returns its argument unchanged, so it can be checked and used in one expression; any non-object,
// null included, throws.
inline const Value& object(const Value& v) {
  if (!v.isObject()) fail("not an object");
  return v;
}
inline const Value& required(const Value& o, const char* key) {
  const Value* v = o.find(key);
  if (!v || v->isNull()) fail(std::string("'") + key + "' is missing");
  return *v;
}
// Lenient only about presence: a present value of the wrong type is returned here and then
// rejected by the typed reader.
inline const Value* optional(const Value& o, const char* key) {
  const Value* v = o.find(key);
  return (!v || v->isNull()) ? nullptr : v;
}
inline std::string text(const Value& v, const char* key) {
  if (!v.isString()) fail(std::string("'") + key + "' isn't a string");
  return v.asString();
}
inline int64_t integer(const Value& v, const char* key) {
  // Also accepts whole-valued doubles below 9e18 in magnitude, which is inside the int64 range:
  // 3.0 gives 3, while 3.5, 1e19 and NaN fail.
  if (v.isInt()) return v.asInt();
  if (v.isDouble() && std::fabs(v.asDouble()) < 9e18 && v.asDouble() == std::trunc(v.asDouble()))
    return static_cast<int64_t>(v.asDouble());
  fail(std::string("'") + key + "' isn't an integer");
}
inline double number(const Value& v, const char* key) {
  if (!v.isNumber()) fail(std::string("'") + key + "' isn't a number");
  return v.asDouble();
}
inline bool boolean(const Value& v, const char* key) {
  if (!v.isBool()) fail(std::string("'") + key + "' isn't a Boolean");
  return v.asBool();
}
inline const Value::Array& array(const Value& v, const char* key) {
  if (!v.isArray()) fail(std::string("'") + key + "' isn't a list");
  return v.asArray();
}

// Each req helper demands presence first, then the type, and names the key in either error.
inline std::string reqText(const Value& o, const char* k) { return text(required(o, k), k); }
inline int64_t reqInt(const Value& o, const char* k) { return integer(required(o, k), k); }
inline double reqNumber(const Value& o, const char* k) { return number(required(o, k), k); }
inline bool reqBool(const Value& o, const char* k) { return boolean(required(o, k), k); }
// A missing or null key gives nullopt; a present value of the wrong type still throws.
inline std::optional<std::string> optText(const Value& o, const char* k) {
  const Value* v = optional(o, k);
  return v ? std::optional(text(*v, k)) : std::nullopt;
}
inline std::optional<int64_t> optInt(const Value& o, const char* k) {
  const Value* v = optional(o, k);
  return v ? std::optional(integer(*v, k)) : std::nullopt;
}
inline std::optional<double> optNumber(const Value& o, const char* k) {
  const Value* v = optional(o, k);
  return v ? std::optional(number(*v, k)) : std::nullopt;
}
inline std::optional<bool> optBool(const Value& o, const char* k) {
  const Value* v = optional(o, k);
  return v ? std::optional(boolean(*v, k)) : std::nullopt;
}
// Each item goes through its type's fromJSON specialization, so one bad item fails the whole list.
template <typename T>
std::vector<T> list(const Value& v, const char* k) {
  std::vector<T> out;
  for (const Value& item : array(v, k)) out.push_back(fromJSON<T>(item));
  return out;
}
template <typename T>
std::vector<T> reqList(const Value& o, const char* k) {
  return list<T>(required(o, k), k);
}
template <typename T>
std::optional<std::vector<T>> optList(const Value& o, const char* k) {
  const Value* v = optional(o, k);
  return v ? std::optional(list<T>(*v, k)) : std::nullopt;
}
// Strings have no fromJSON; each item is checked with text, and an error names the list's key, not
// the item's position.
template <>
inline std::vector<std::string> list<std::string>(const Value& v, const char* k) {
  std::vector<std::string> out;
  for (const Value& item : array(v, k)) out.push_back(text(item, k));
  return out;
}

}  // namespace velto_import::json
