// The one dynamic value of the system: what JSON holds and what the UI passes to native modules
// (null, Boolean, integer, number, text, list, dictionary). Dictionaries keep their keys in the
// order they were added, so replies and state files come out in a stable, chosen order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto {

class Value {
 public:
  enum class Kind { Null, Bool, Int, Double, String, Array, Object };
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;

  // An insertion-ordered dictionary; lookups are linear, which suits the small objects we pass.
  class Object {
   public:
    Object() = default;
    Object(std::initializer_list<Member> members);
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Sets a key, keeping its place when it exists already.
    Value& set(std::string key, Value value);
    // Adds a key the caller knows isn't there yet, without the search; for builders of large
    // objects (the JSON reader), which keep their own index of keys.
    Value& append(std::string key, Value value);
    Value& operator[](std::string_view key);
    bool erase(std::string_view key);
    size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    auto begin() const { return members_.begin(); }
    auto end() const { return members_.end(); }
    auto begin() { return members_.begin(); }
    auto end() { return members_.end(); }
    bool operator==(const Object& other) const;

   private:
    std::vector<Member> members_;
  };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::Bool), bool_(b) {}
  Value(int i) : kind_(Kind::Int), int_(i) {}
  Value(long i) : kind_(Kind::Int), int_(i) {}
  Value(long long i) : kind_(Kind::Int), int_(i) {}
  Value(unsigned i) : kind_(Kind::Int), int_(i) {}
  Value(unsigned long i) : kind_(Kind::Int), int_(static_cast<int64_t>(i)) {}
  Value(unsigned long long i) : kind_(Kind::Int), int_(static_cast<int64_t>(i)) {}
  Value(double d) : kind_(Kind::Double), double_(d) {}
  Value(const char* s) : kind_(Kind::String), string_(s) {}
  Value(std::string s) : kind_(Kind::String), string_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::String), string_(s) {}
  Value(Array a);
  Value(Object o);

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value array(Array a = {}) { return Value(std::move(a)); }
  static Value object(Object o = {}) { return Value(std::move(o)); }

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isBool() const { return kind_ == Kind::Bool; }
  bool isInt() const { return kind_ == Kind::Int; }
  bool isDouble() const { return kind_ == Kind::Double; }
  bool isNumber() const { return kind_ == Kind::Int || kind_ == Kind::Double; }
  bool isString() const { return kind_ == Kind::String; }
  bool isArray() const { return kind_ == Kind::Array; }
  bool isObject() const { return kind_ == Kind::Object; }

  // Plain accessors; calling one on the wrong kind is a programming error (it asserts).
  bool asBool() const;
  int64_t asInt() const;      // a Double with an integral value is accepted
  double asDouble() const;    // an Int converts
  const std::string& asString() const;
  const Array& asArray() const;
  Array& asArray();
  const Object& asObject() const;
  Object& asObject();

  // Object shortcuts: a missing key, or a non-object, gives null.
  const Value& operator[](std::string_view key) const;
  // Turns a null into an empty object first.
  Value& operator[](std::string_view key);
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const;

  static const Value& null();

 private:
  void destroy();
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  int64_t int_ = 0;
  double double_ = 0;
  std::string string_;
  std::unique_ptr<Array> array_;
  std::unique_ptr<Object> object_;
};

}  // namespace velto
