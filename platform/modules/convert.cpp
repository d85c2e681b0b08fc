/*
 * Implements the out-of-line parts of the value conversions: the kind names used in messages,
 * reading fixed-length number lists, and point, size and rectangle conversion. Each geometry type
 * reads through geometryFrom, which accepts either a list of numbers in key order or a dictionary
 * keyed by field name. Each geometry type writes back as a dictionary.
 */
#include "platform/modules/convert.h"

namespace modules {

std::string kindOf(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "a Boolean";
    case Value::Kind::Int:
    case Value::Kind::Double: return "a number";
    case Value::Kind::String: return "a string";
    case Value::Kind::Array: return "a list";
    case Value::Kind::Object: return "a dictionary";
  }
  // Reached only if kind() returns something outside the listed enumerators.
  return "a value";
}

namespace detail {

bool numbersFrom(const Value& v, size_t count, double* out) {
  // The length must match exactly and every element must be a number; when a later element fails,
  // out may already hold the earlier ones.
  if (!v.isArray() || v.asArray().size() != count) return false;
  for (size_t i = 0; i < count; ++i) {
    const Value& n = v.asArray()[i];
    if (!n.isNumber()) return false;
    out[i] = n.asDouble();
  }
  return true;
}

namespace {
// Either a list of exactly `keys.size()` numbers, or a dictionary with a number under each key.
bool geometryFrom(const Value& v, std::initializer_list<const char*> keys, double* out, std::string& why,
                  const char* what) {
  // A list of the wrong length and a list holding a non-number get the same message, such as
  // "isn't a point (a list of 2 numbers)".
  if (v.isArray()) {
    if (numbersFrom(v, keys.size(), out)) return true;
    why = std::string("isn't ") + what + " (a list of " + std::to_string(keys.size()) + " numbers)";
    return false;
  }
  if (v.isObject()) {
    size_t i = 0;
    // Keys are read in the order given, so out has the same layout as the list form; other keys in
    // the dictionary are ignored.
    for (const char* key : keys) {
      const Value* n = v.find(key);
      if (!n || !n->isNumber()) {
        why = std::string("isn't ") + what + " ('" + key + "' isn't a number)";
        return false;
      }
      out[i++] = n->asDouble();
    }
    return true;
  }
  // Anything neither list nor dictionary gets its kind named, as in "isn't a rectangle (it's a
  // string)".
  why = isnt(what, v);
  return false;
}
}  // namespace

}  // namespace detail

bool Convert<Point>::from(const Value& v, Point& out, std::string& why) {
  double n[2];
  if (!detail::geometryFrom(v, {"x", "y"}, n, why, "a point")) return false;
  out = {n[0], n[1]};
  return true;
}
Value Convert<Point>::to(const Point& p) { return Value::object({{"x", p.x}, {"y", p.y}}); }

bool Convert<Size>::from(const Value& v, Size& out, std::string& why) {
  double n[2];
  if (!detail::geometryFrom(v, {"width", "height"}, n, why, "a size")) return false;
  out = {n[0], n[1]};
  return true;
}
Value Convert<Size>::to(const Size& s) { return Value::object({{"width", s.width}, {"height", s.height}}); }

bool Convert<Rect>::from(const Value& v, Rect& out, std::string& why) {
  double n[4];
  if (!detail::geometryFrom(v, {"x", "y", "width", "height"}, n, why, "a rectangle")) return false;
  out = {n[0], n[1], n[2], n[3]};
  return true;
}
Value Convert<Rect>::to(const Rect& r) {
  return Value::object({{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}});
}

}  // namespace modules
