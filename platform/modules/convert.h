// Conversion between the UI's values and the types a native function declares: text, numbers,
// integers, Booleans, optionals, lists, dictionaries, points, sizes, rectangles, records and
// enumerations. `from` fills `out` or says why it can't ("isn't a string"); `to` goes back.
//
// A record is a struct that lists its fields:
//   struct Options { std::optional<modules::Rect> frame; bool focus = false;
//     static void fields(modules::RecordFields<Options>& f) { f("frame", &Options::frame);
//                                                             f("focus", &Options::focus); } };
// An enumeration names its cases by specialising EnumCases:
//   template <> struct modules::EnumCases<WindowKind> {
//     static auto cases() { return std::array{std::pair{WindowKind::browser, "browser"}, ...}; } };
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/value.h"
#include "platform/modules/geometry.h"

namespace modules {

using velto::Value;

template <typename T, typename Enable = void>
struct Convert;  // no conversion for this type: declare one, or use a supported type

template <typename E>
struct EnumCases;  // specialise with `static auto cases()` giving (case, text) pairs

// "a number", "a list", ...: what a value is, for messages.
std::string kindOf(const Value& value);

namespace detail {
inline std::string isnt(const char* what, const Value& v) {
  return std::string("isn't ") + what + " (it's " + kindOf(v) + ")";
}
bool numbersFrom(const Value& v, size_t count, double* out);
}  // namespace detail

template <typename T>
class RecordFields;

template <typename T>
concept Record = requires(RecordFields<T>& fields) { T::fields(fields); };

template <typename E>
concept Enumeration = std::is_enum_v<E> && requires { EnumCases<E>::cases(); };

template <typename T>
concept Convertible = requires(const Value& v, T& out, std::string& why) {
  { Convert<T>::from(v, out, why) } -> std::same_as<bool>;
};

template <>
struct Convert<Value> {
  static bool from(const Value& v, Value& out, std::string&) { out = v; return true; }
  static Value to(const Value& v) { return v; }
};

template <>
struct Convert<std::string> {
  static bool from(const Value& v, std::string& out, std::string& why) {
    if (!v.isString()) return why = detail::isnt("a string", v), false;
    out = v.asString();
    return true;
  }
  static Value to(const std::string& s) { return Value(s); }
};

template <>
struct Convert<bool> {
  static bool from(const Value& v, bool& out, std::string& why) {
    if (!v.isBool()) return why = detail::isnt("a Boolean", v), false;
    out = v.asBool();
    return true;
  }
  static Value to(bool b) { return Value(b); }
};

template <typename T>
struct Convert<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static bool from(const Value& v, T& out, std::string& why) {
    if (!v.isNumber()) return why = detail::isnt("a number", v), false;
    out = static_cast<T>(v.asDouble());
    return true;
  }
  static Value to(T d) { return Value(static_cast<double>(d)); }
};

// Integers: a number taken as a whole number (a fraction is cut off), within the type's range.
template <typename T>
struct Convert<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static bool from(const Value& v, T& out, std::string& why) {
    if (v.isInt()) {
      int64_t i = v.asInt();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0 || static_cast<uint64_t>(i) > std::numeric_limits<T>::max())
          return why = "is out of range", false;
      } else {
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
          return why = "is out of range", false;
      }
      out = static_cast<T>(i);
      return true;
    }
    if (!v.isDouble()) return why = detail::isnt("an integer", v), false;
    double d = std::trunc(v.asDouble());
    if (!std::isfinite(d) || d < static_cast<double>(std::numeric_limits<T>::min()) ||
        d >= static_cast<double>(std::numeric_limits<T>::max()))
      return why = "is out of range", false;
    out = static_cast<T>(d);
    return true;
  }
  static Value to(T i) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t))
      return Value(static_cast<unsigned long long>(i));
    else
      return Value(static_cast<long long>(i));
  }
};

// Optional: null (or a missing argument, or undefined in the UI) is absent.
template <typename T>
struct Convert<std::optional<T>> {
  static bool from(const Value& v, std::optional<T>& out, std::string& why) {
    if (v.isNull()) return out.reset(), true;
    T inner{};
    if (!Convert<T>::from(v, inner, why)) return false;
    out = std::move(inner);
    return true;
  }
  static Value to(const std::optional<T>& o) { return o ? Convert<T>::to(*o) : Value(); }
};

template <typename T>
struct Convert<std::vector<T>> {
  static bool from(const Value& v, std::vector<T>& out, std::string& why) {
    if (!v.isArray()) return why = detail::isnt("a list", v), false;
    out.clear();
    size_t index = 0;
    for (const Value& element : v.asArray()) {
      T item{};
      std::string inner;
      if (!Convert<T>::from(element, item, inner))
        return why = "has an element " + std::to_string(index) + " that " + inner, false;
      out.push_back(std::move(item));
      ++index;
    }
    return true;
  }
  static Value to(const std::vector<T>& list) {
    Value::Array out;
    out.reserve(list.size());
    for (const T& item : list) out.push_back(Convert<T>::to(item));
    return Value(std::move(out));
  }
};

// A dictionary whose values stay as they are.
template <>
struct Convert<Value::Object> {
  static bool from(const Value& v, Value::Object& out, std::string& why) {
    if (!v.isObject()) return why = detail::isnt("a dictionary", v), false;
    out = v.asObject();
    return true;
  }
  static Value to(const Value::Object& o) { return Value(o); }
};

// A dictionary whose every value converts.
template <typename T>
struct Convert<std::map<std::string, T>> {
  static bool from(const Value& v, std::map<std::string, T>& out, std::string& why) {
    if (!v.isObject()) return why = detail::isnt("a dictionary", v), false;
    out.clear();
    for (const auto& [key, element] : v.asObject()) {
      T item{};
      std::string inner;
      if (!Convert<T>::from(element, item, inner))
        return why = "has a value '" + key + "' that " + inner, false;
      out.emplace(key, std::move(item));
    }
    return true;
  }
  static Value to(const std::map<std::string, T>& map) {
    Value::Object out;
    for (const auto& [key, item] : map) out.set(key, Convert<T>::to(item));
    return Value(std::move(out));
  }
};

template <>
struct Convert<Point> {
  static bool from(const Value& v, Point& out, std::string& why);
  static Value to(const Point& p);
};
template <>
struct Convert<Size> {
  static bool from(const Value& v, Size& out, std::string& why);
  static Value to(const Size& s);
};
template <>
struct Convert<Rect> {
  static bool from(const Value& v, Rect& out, std::string& why);
  static Value to(const Rect& r);
};

// Reads a record's fields from a dictionary (a missing or null key keeps the field's default),
// or writes them into one.
template <typename T>
class RecordFields {
 public:
  static RecordFields reading(const Value::Object& in, T& out) { return RecordFields(&in, &out, nullptr, nullptr); }
  static RecordFields writing(const T& in, Value::Object& out) { return RecordFields(nullptr, nullptr, &in, &out); }

  template <typename F>
  void operator()(const char* key, F T::*member) {
    if (writeTo_) {
      writeTo_->set(key, Convert<F>::to(writeFrom_->*member));
      return;
    }
    if (!why_.empty()) return;
    const Value* v = readFrom_->find(key);
    if (!v || v->isNull()) return;
    std::string inner;
    if (!Convert<F>::from(*v, readInto_->*member, inner)) why_ = "has a field '" + std::string(key) + "' that " + inner;
  }

  const std::string& failure() const { return why_; }

 private:
  RecordFields(const Value::Object* rf, T* ri, const T* wf, Value::Object* wt)
      : readFrom_(rf), readInto_(ri), writeFrom_(wf), writeTo_(wt) {}
  const Value::Object* readFrom_;
  T* readInto_;
  const T* writeFrom_;
  Value::Object* writeTo_;
  std::string why_;
};

template <Record T>
struct Convert<T> {
  static bool from(const Value& v, T& out, std::string& why) {
    if (!v.isObject()) return why = detail::isnt("a record", v), false;
    out = T{};
    auto fields = RecordFields<T>::reading(v.asObject(), out);
    T::fields(fields);
    if (!fields.failure().empty()) return why = fields.failure(), false;
    return true;
  }
  static Value to(const T& record) {
    Value::Object out;
    auto fields = RecordFields<T>::writing(record, out);
    T::fields(fields);
    return Value(std::move(out));
  }
};

template <Enumeration E>
struct Convert<E> {
  static bool from(const Value& v, E& out, std::string& why) {
    if (!v.isString()) return why = detail::isnt("one of the names", v), false;
    for (const auto& [value, text] : EnumCases<E>::cases()) {
      if (v.asString() == std::string_view(text)) return out = value, true;
    }
    return why = "isn't one of the names (it's \"" + v.asString() + "\")", false;
  }
  static Value to(E e) {
    for (const auto& [value, text] : EnumCases<E>::cases()) {
      if (value == e) return Value(std::string_view(text));
    }
    return Value();
  }
};

// Shorthands for code that builds results or reads values by type.
template <typename T>
Value toValue(const T& v) {
  return Convert<T>::to(v);
}

template <typename T>
std::optional<T> fromValue(const Value& v, std::string* why = nullptr) {
  T out{};
  std::string reason;
  if (!Convert<T>::from(v, out, reason)) {
    if (why) *why = reason;
    return std::nullopt;
  }
  return out;
}

}  // namespace modules
