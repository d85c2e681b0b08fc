/*
 * kind_ says which scalar field or owned container is live. destroy() resets every field, and each
 * path that changes a value's kind in place calls it first. Containers sit behind unique_ptr, so a
 * copy clones the whole tree and a move hands over the pointers. Objects are vectors of pairs
 * searched in order.
 */
#include "base/value.h"

#include <cassert>
#include <cmath>

namespace velto {

// --- Object ---

Value::Object::Object(std::initializer_list<Member> members) {
  members_.reserve(members.size());
  // Goes through set(), so a repeated key keeps its first place and takes its last value: {k:1,
  // j:2, k:3} gives keys k, j with k holding 3.
  for (const auto& member : members) set(member.first, member.second);
}

const Value* Value::Object::find(std::string_view key) const {
  for (const auto& member : members_)
    if (member.first == key) return &member.second;
  return nullptr;
}

Value* Value::Object::find(std::string_view key) {
  for (auto& member : members_)
    if (member.first == key) return &member.second;
  return nullptr;
}

Value& Value::Object::set(std::string key, Value value) {
  // An existing key is overwritten where it stands, keeping its place in the order; only a new key
  // goes to the end.
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  members_.emplace_back(std::move(key), std::move(value));
  return members_.back().second;
}

Value& Value::Object::append(std::string key, Value value) {
  // No search: if the key is already there, both members stay and find() returns the earlier one.
  members_.emplace_back(std::move(key), std::move(value));
  return members_.back().second;
}

Value& Value::Object::operator[](std::string_view key) {
  if (Value* existing = find(key)) return *existing;
  // A missing key is added as null at the end. The reference points into the vector, so a later
  // insertion that grows it may leave the reference dangling.
  members_.emplace_back(std::string(key), Value());
  return members_.back().second;
}

bool Value::Object::erase(std::string_view key) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->first == key) {
      // Only the first match goes; the vector shifts later members down, keeping their order.
      members_.erase(it);
      return true;
    }
  }
  return false;
}

// Two dictionaries are equal when they hold the same keys with equal values, in any order.
bool Value::Object::operator==(const Object& other) const {
  // Sizes must match and each of our members must be found in other with an equal value; order is
  // ignored, so {a:1,b:2} equals {b:2,a:1}.
  if (members_.size() != other.members_.size()) return false;
  for (const auto& member : members_) {
    const Value* theirs = other.find(member.first);
    if (theirs == nullptr || !(*theirs == member.second)) return false;
  }
  return true;
}

// --- Value ---

Value::Value(Array a) : kind_(Kind::Array), array_(std::make_unique<Array>(std::move(a))) {}
Value::Value(Object o) : kind_(Kind::Object), object_(std::make_unique<Object>(std::move(o))) {}

Value::Value(const Value& other)
    : kind_(other.kind_),
      bool_(other.bool_),
      int_(other.int_),
      double_(other.double_),
      string_(other.string_),
      array_(other.array_ ? std::make_unique<Array>(*other.array_) : nullptr),
      object_(other.object_ ? std::make_unique<Object>(*other.object_) : nullptr) {}

Value::Value(Value&& other) noexcept
    : kind_(other.kind_),
      bool_(other.bool_),
      int_(other.int_),
      double_(other.double_),
      string_(std::move(other.string_)),
      array_(std::move(other.array_)),
      object_(std::move(other.object_)) {
  // The source is left a Null with empty parts, so a moved-from value reads as null.
  other.destroy();
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copy first: `other` may live inside this value.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // Take `other`'s parts before dropping ours, since `other` may live inside this value.
    Kind kind = other.kind_;
    bool b = other.bool_;
    int64_t i = other.int_;
    double d = other.double_;
    std::string s = std::move(other.string_);
    std::unique_ptr<Array> a = std::move(other.array_);
    std::unique_ptr<Object> o = std::move(other.object_);
    // other is cleared while it surely still exists; the assignments below may free the tree that
    // held it, as in tree = std::move(tree["leaf"]).
    other.destroy();
    kind_ = kind;
    bool_ = b;
    int_ = i;
    double_ = d;
    string_ = std::move(s);
    array_ = std::move(a);
    object_ = std::move(o);
  }
  return *this;
}

Value::~Value() = default;

void Value::destroy() {
  kind_ = Kind::Null;
  bool_ = false;
  int_ = 0;
  double_ = 0;
  string_.clear();
  array_.reset();
  object_.reset();
}

bool Value::asBool() const {
  assert(isBool());
  return bool_;
}

int64_t Value::asInt() const {
  if (kind_ == Kind::Int) return int_;
  assert(kind_ == Kind::Double && std::trunc(double_) == double_);
  // Past the assertion, a kind other than Double, or a NaN or infinite double, gives 0.
  if (kind_ != Kind::Double || !std::isfinite(double_)) return 0;
  // Saturate instead of overflowing for doubles beyond the int64 range.
  if (double_ >= 9223372036854775807.0) return INT64_MAX;
  // 9223372036854775807.0 rounds to 2^63, so 1e19 gives INT64_MAX; -2^63 is exact and maps to
  // INT64_MIN. Values between are cast, dropping any fraction.
  if (double_ <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(double_);
}

double Value::asDouble() const {
  assert(isNumber());
  if (kind_ == Kind::Int) return static_cast<double>(int_);
  return kind_ == Kind::Double ? double_ : 0;
}

const std::string& Value::asString() const {
  assert(isString());
  return string_;
}

const Value::Array& Value::asArray() const {
  assert(isArray());
  static const Array empty;
  return array_ ? *array_ : empty;
}

Value::Array& Value::asArray() {
  assert(isArray());
  // An Array kind holding no list gets a fresh empty one, so callers can push_back at once.
  if (!array_) {
    destroy();
    kind_ = Kind::Array;
    array_ = std::make_unique<Array>();
  }
  return *array_;
}

const Value::Object& Value::asObject() const {
  assert(isObject());
  static const Object empty;
  return object_ ? *object_ : empty;
}

Value::Object& Value::asObject() {
  assert(isObject());
  if (!object_) {
    destroy();
    kind_ = Kind::Object;
    object_ = std::make_unique<Object>();
  }
  return *object_;
}

const Value& Value::operator[](std::string_view key) const {
  const Value* found = find(key);
  // Missing keys and non-objects give the shared static null, so chains such as c["a"]["b"]["x"]
  // go on without allocating.
  return found ? *found : null();
}

Value& Value::operator[](std::string_view key) {
  assert(isNull() || isObject());
  // Null or object are expected; any other kind is dropped and replaced by an empty object before
  // the key is looked up or added.
  if (!isObject()) {
    destroy();
    kind_ = Kind::Object;
    object_ = std::make_unique<Object>();
  }
  return (*object_)[key];
}

const Value* Value::find(std::string_view key) const {
  if (!isObject() || !object_) return nullptr;
  return object_->find(key);
}

// Numbers compare by value whatever their kind, so 1 and 1.0 are equal.
bool Value::operator==(const Value& other) const {
  if (isNumber() && other.isNumber()) {
    if (isInt() && other.isInt()) return int_ == other.int_;
    if (isDouble() && other.isDouble()) return double_ == other.double_;
    // Compare an integer with a double exactly, without rounding the integer to a double.
    int64_t i = isInt() ? int_ : other.int_;
    double d = isInt() ? other.double_ : double_;
    // An integral double within [-2^63, 2^63) converts exactly, so the test is made in integers:
    // 9007199254740993 against 9007199254740992.0 compares 993 with 992 and fails. A fractional or
    // out-of-range double equals no int64.
    if (std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    return static_cast<int64_t>(d) == i;
  }
  // Past numbers the kinds must match, so true never equals 1 and an empty array never equals an
  // empty object.
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return bool_ == other.bool_;
    case Kind::String: return string_ == other.string_;
    case Kind::Array: return asArray() == other.asArray();
    case Kind::Object: return asObject() == other.asObject();
    default: return false;
  }
}

const Value& Value::null() {
  static const Value value;
  return value;
}

}  // namespace velto
