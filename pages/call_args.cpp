/*
 * Parses the JSON text of a call's arguments once, at construction, and reads keys by type through
 * one trait per supported type. Each Kind specialisation pairs a read that refuses every other
 * JSON kind with the word used in the refusal message. optional and required are defined only here
 * and explicitly instantiated for the listed types, so any other T fails at link time.
 */
#include "pages/call_args.h"

#include <cmath>

#include "base/json.h"

namespace pages {

namespace {

using velto::Value;

template <typename T>
struct Kind;

template <>
struct Kind<std::string> {
  static constexpr const char* word = "a string";
  static std::optional<std::string> read(const Value& v) {
    if (!v.isString()) return std::nullopt;
    return v.asString();
  }
};

template <>
struct Kind<bool> {
  static constexpr const char* word = "a boolean";
  static std::optional<bool> read(const Value& v) {
    if (!v.isBool()) return std::nullopt;
    return v.asBool();
  }
};

template <>
struct Kind<double> {
  static constexpr const char* word = "a number";
  static std::optional<double> read(const Value& v) {
    if (!v.isNumber()) return std::nullopt;
    return v.asDouble();
  }
};

template <>
struct Kind<int64_t> {
  static constexpr const char* word = "an integer";
  static std::optional<int64_t> read(const Value& v) {
    // A double with no fraction, such as 2.0, counts as an integer. 2.5, NaN, the infinities and
    // 2^63 or more give none, which optional reports as "isn't an integer".
    if (v.isInt()) return v.asInt();
    if (!v.isDouble()) return std::nullopt;
    double d = v.asDouble();
    // [-2^63, 2^63): the doubles that convert to int64 without overflow.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<int64_t>(d);
  }
};

template <>
struct Kind<Value::Object> {
  static constexpr const char* word = "an object";
  static std::optional<Value::Object> read(const Value& v) {
    if (!v.isObject()) return std::nullopt;
    return v.asObject();
  }
};

template <>
struct Kind<std::vector<std::string>> {
  static constexpr const char* word = "a list of strings";
  static std::optional<std::vector<std::string>> read(const Value& v) {
    if (!v.isArray()) return std::nullopt;
    std::vector<std::string> out;
    for (const Value& e : v.asArray()) {
      // One element of the wrong kind refuses the whole list. An empty array gives an empty list.
      if (!e.isString()) return std::nullopt;
      out.push_back(e.asString());
    }
    return out;
  }
};

template <>
struct Kind<std::vector<Value::Object>> {
  static constexpr const char* word = "a list of objects";
  static std::optional<std::vector<Value::Object>> read(const Value& v) {
    if (!v.isArray()) return std::nullopt;
    std::vector<Value::Object> out;
    for (const Value& e : v.asArray()) {
      if (!e.isObject()) return std::nullopt;
      out.push_back(e.asObject());
    }
    return out;
  }
};

}  // namespace

CallArgs::CallArgs(std::string profile, std::string json) : profile_(std::move(profile)), json_(std::move(json)) {
  // A parse failure and a top-level array both end in the same message, so the UI can't tell them
  // apart.
  auto parsed = velto::parseJSON(json_, velto::JSONTop::ObjectOrArray);
  if (!parsed.ok() || !parsed->isObject()) throw BadCallArgs("the arguments aren't a JSON object");
  // The object is moved out of the parse result. json_ keeps the original text for handlers that
  // forward it unchanged.
  values_ = std::move(parsed->asObject());
}

template <typename T>
std::optional<T> CallArgs::optional(std::string_view key) const {
  const Value* value = values_.find(key);
  // A JSON null counts as absent, so required reports it as missing rather than as the wrong kind.
  if (!value || value->isNull()) return std::nullopt;
  std::optional<T> read = Kind<T>::read(*value);
  // The thrown message starts with the key as the caller gave it; the dispatcher adds the domain
  // and call in front.
  if (!read) throw BadCallArgs(std::string(key) + " isn't " + Kind<T>::word);
  return read;
}

template <typename T>
T CallArgs::required(std::string_view key) const {
  std::optional<T> read = optional<T>(key);
  if (!read) throw BadCallArgs(std::string(key) + " is missing");
  return std::move(*read);
}

// The templates are defined only in this file, so each type the header allows needs a line here.
#define PAGES_CALL_ARGS_KIND(T)                                               \
  template std::optional<T> CallArgs::optional<T>(std::string_view) const; \
  template T CallArgs::required<T>(std::string_view) const;
PAGES_CALL_ARGS_KIND(std::string)
PAGES_CALL_ARGS_KIND(bool)
PAGES_CALL_ARGS_KIND(double)
PAGES_CALL_ARGS_KIND(int64_t)
PAGES_CALL_ARGS_KIND(velto::Value::Object)
PAGES_CALL_ARGS_KIND(std::vector<std::string>)
PAGES_CALL_ARGS_KIND(std::vector<velto::Value::Object>)
#undef PAGES_CALL_ARGS_KIND

}  // namespace pages
