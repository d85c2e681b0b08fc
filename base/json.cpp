/*
 * Parses JSON text into Value trees and writes them back out, using the nlohmann library for
 * tokenizing and printing. Parsing feeds SAX events into Builder, which keeps a stack of the open
 * containers and places every value into the innermost one, in the order of the text. Writing
 * converts a Value into an ordered_json and dumps it, returning "null" when the value can't be
 * written. The read* helpers look up one key of an object and check its kind, giving "'key' is
 * missing" or "'key' isn't ..." errors.
 */
#include "base/json.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <nlohmann/json.hpp>
#include <vector>

namespace velto {
namespace {

// Parsing stops once this many containers are open and another one starts.
constexpr size_t kMaxDepth = kJSONMaxDepth;

// Builds a Value straight from the parser's events, keeping the keys in the order of the text.
class Builder {
 public:
  using json = nlohmann::json;

  Value root;
  std::string error;

  bool null() { return place(Value()); }
  bool boolean(bool b) { return place(Value(b)); }
  bool number_integer(json::number_integer_t i) { return place(Value(static_cast<int64_t>(i))); }
  // Example: 9223372036854775808, one past INT64_MAX, becomes the double 9.223372036854775808e18.
  bool number_unsigned(json::number_unsigned_t u) {
    // Integers beyond int64 become doubles, like any number too large to hold exactly.
    if (u > static_cast<json::number_unsigned_t>(INT64_MAX)) return place(Value(static_cast<double>(u)));
    return place(Value(static_cast<int64_t>(u)));
  }
  bool number_float(json::number_float_t d, const std::string&) {
    // Text such as 1e400 overflows to infinity and is refused instead of stored.
    if (!std::isfinite(d)) return fail("a number is out of range");
    return place(Value(d));
  }
  bool string(std::string& s) { return place(Value(std::move(s))); }
  bool binary(json::binary_t&) { return fail("binary data isn't JSON"); }
  bool start_object(std::size_t) { return open(Value::object()); }
  // The key is held until the value that follows it arrives through place.
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_array() { return close(); }
  // Only the first message is kept, so a later event can't replace the original cause.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    if (error.empty()) error = "the text isn't valid JSON (at byte " + std::to_string(position) + ")";
    return false;
  }

 private:
  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }

  // One open list or object. Objects past a few keys get an index, so a text with many keys
  // isn't parsed in quadratic time; a repeated key keeps its first place and takes the last value.
  struct Frame {
    Value* container;
    std::unique_ptr<std::unordered_map<std::string, size_t>> index;
  };
  // Until an object holds this many keys, a repeated key is found by searching its members; the
  // index is built when the 17th distinct key arrives.
  static constexpr size_t kIndexFrom = 16;

  // Stores a value at the top level, at the end of the open list, or under `key_` in the open
  // object, and returns where it now lives so open can push that container.
  Value* place(Value value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    Frame& frame = stack_.back();
    if (frame.container->isArray()) {
      auto& array = frame.container->asArray();
      array.push_back(std::move(value));
      return &array.back();
    }
    auto& object = frame.container->asObject();
    if (!frame.index) {
      // A repeated key overwrites the earlier value where it stands, so the first position is
      // kept.
      if (Value* existing = object.find(key_)) {
        *existing = std::move(value);
        return existing;
      }
      if (object.size() >= kIndexFrom) {
        frame.index = std::make_unique<std::unordered_map<std::string, size_t>>();
        size_t i = 0;
        // The index maps each key to its position in the object's member order, which is what the
        // lookup below indexes by.
        for (const auto& member : object) frame.index->emplace(member.first, i++);
      }
    } else if (auto it = frame.index->find(key_); it != frame.index->end()) {
      Value& existing = (object.begin() + static_cast<std::ptrdiff_t>(it->second))->second;
      existing = std::move(value);
      return &existing;
    }
    // The new key's position is the object's current size, for example 16 for the 17th key.
    if (frame.index) frame.index->emplace(key_, object.size());
    return &object.append(std::move(key_), std::move(value));
  }
  // The containers on the stack are never moved while open: only the innermost one grows.
  bool open(Value container) {
    // Checked before placing, so a container past the limit never enters the tree.
    if (stack_.size() >= kMaxDepth) return fail("the JSON nests deeper than " + std::to_string(kMaxDepth) + " levels");
    Value* placed = place(std::move(container));
    stack_.push_back(Frame{placed, nullptr});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Frame> stack_;
  std::string key_;
};

using Ordered = nlohmann::ordered_json;

struct Unwritable {};

// Throws Unwritable for a non-finite double, which JSONText turns into "null"; the trailing return
// covers kinds outside the enumeration.
Ordered toJSON(const Value& value, bool sortedKeys) {
  switch (value.kind()) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Bool: return value.asBool();
    case Value::Kind::Int: return value.asInt();
    case Value::Kind::Double:
      if (!std::isfinite(value.asDouble())) throw Unwritable{};
      return value.asDouble();
    case Value::Kind::String: return value.asString();
    case Value::Kind::Array: {
      Ordered out = Ordered::array();
      for (const auto& item : value.asArray()) out.push_back(toJSON(item, sortedKeys));
      return out;
    }
    case Value::Kind::Object: {
      Ordered out = Ordered::object();
      std::vector<const Value::Member*> members;
      for (const auto& member : value.asObject()) members.push_back(&member);
      // Sorting compares keys as byte strings.
      if (sortedKeys)
        std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
      // Our keys are unique already; appending to the ordered map's list skips its linear search.
      auto& list = static_cast<Ordered::object_t::Container&>(out.get_ref<Ordered::object_t&>());
      list.reserve(members.size());
      for (const auto* member : members) list.emplace_back(member->first, toJSON(member->second, sortedKeys));
      return out;
    }
  }
  return nullptr;
}

// Wraps the key in single quotes for messages such as "'name' is missing".
std::string quoted(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 2);
  out.append(1, '\'').append(key).append(1, '\'');
  return out;
}

// The value under `key`, or the "missing" error.
Result<const Value*> lookup(const Value& object, std::string_view key) {
  const Value* found = object.find(key);
  if (found == nullptr) return Error{quoted(key) + " is missing"};
  return found;
}

Error wrongKind(std::string_view key, const char* wanted) { return Error{quoted(key) + " isn't " + wanted}; }

}  // namespace

Result<Value> parseJSON(std::string_view text, JSONTop top) {
  // The parser ends the text at a zero byte, so "1\0junk" would pass; no zero byte can stand in a
  // JSON text as it is (a string holds one only escaped).
  if (text.find('\0') != std::string_view::npos) return Error{"the text isn't valid JSON"};
  Builder builder;
  bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                          /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed)
    return Error{builder.error.empty() ? std::string("the text isn't valid JSON") : builder.error};
  // With ObjectOrArray, a top-level scalar such as 42 is refused after a successful parse.
  if (top == JSONTop::ObjectOrArray && !builder.root.isObject() && !builder.root.isArray())
    return Error{"the top level isn't an object or a list"};
  return std::move(builder.root);
}

std::string JSONText(const Value& value, JSONWriteOptions options) {
  try {
    Ordered json = toJSON(value, options.sortedKeys);
    // Indent 2 gives pretty output; -1 gives one line. ensure_ascii false keeps UTF-8 as it is,
    // and the strict handler throws on invalid UTF-8 instead of replacing it.
    return json.dump(options.pretty ? 2 : -1, ' ', /*ensure_ascii=*/false, Ordered::error_handler_t::strict);
  } catch (const Unwritable&) {
    return "null";
  } catch (const nlohmann::json::exception&) {
    // Text that isn't UTF-8.
    return "null";
  }
}

Result<std::string> readString(const Value& object, std::string_view key) {
  auto found = lookup(object, key);
  if (!found) return Error{found.error()};
  if (!(*found)->isString()) return wrongKind(key, "a string");
  return (*found)->asString();
}

Result<int64_t> readInt(const Value& object, std::string_view key) {
  auto found = lookup(object, key);
  if (!found) return Error{found.error()};
  const Value& v = **found;
  if (v.isInt()) return v.asInt();
  if (!v.isDouble()) return wrongKind(key, "a number");
  double d = v.asDouble();
  // A double is accepted when it has no fraction and lies in [-2^63, 2^63). Example: 3.0 gives 3,
  // 3.5 is refused, and 2^63 is refused because it has no int64 value, while -2^63 has one.
  if (std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
    return wrongKind(key, "an integer");
  return static_cast<int64_t>(d);
}

Result<double> readNumber(const Value& object, std::string_view key) {
  auto found = lookup(object, key);
  if (!found) return Error{found.error()};
  if (!(*found)->isNumber()) return wrongKind(key, "a number");
  return (*found)->asDouble();
}

Result<bool> readBool(const Value& object, std::string_view key) {
  auto found = lookup(object, key);
  if (!found) return Error{found.error()};
  if (!(*found)->isBool()) return wrongKind(key, "a Boolean");
  return (*found)->asBool();
}

Result<Value::Array> readArray(const Value& object, std::string_view key) {
  auto found = lookup(object, key);
  if (!found) return Error{found.error()};
  if (!(*found)->isArray()) return wrongKind(key, "a list");
  return (*found)->asArray();
}

Result<Value::Object> readObject(const Value& object, std::string_view key) {
  auto found = lookup(object, key);
  if (!found) return Error{found.error()};
  if (!(*found)->isObject()) return wrongKind(key, "an object");
  return (*found)->asObject();
}

void writeJSONString(std::string_view text, std::string& out) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace velto
