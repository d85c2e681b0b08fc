// The type encoding of a method: the one mapping from a C++ signature to the text the platform's
// runtime reports for a method, so that code replacing a private method "only when its encoding
// matches" can check what it is about to replace.
//
// The mapping, per type (references and const are looked through):
//   void "v", bool "B", char "c", short "s", int "i", long and long long "q", their unsigned
//   forms "S" "I" "Q", float "f", double "d", enums as their underlying type, `const char*` "*",
//   other pointers "^" and the pointee's code, run-time objects (`std::shared_ptr<T>`), strings,
//   vectors and `velto::Value` "@" (objects on the platform), `std::function` "@?" (a block),
//   types of other libraries register a code and size by specialising `runtime::TypeEncoding`
//   (appkit does for its points, sizes and rectangles); anything else is "?".
// A method's encoding is the result's code, the size of the argument frame, then "@0:8" for the
// receiver and the selector, then each argument's code followed by its offset. Arguments start
// at offset 16 and each takes its size rounded up to a multiple of 4. A method of
// `NSRect(const Id&)` is "{CGRect={CGPoint=dd}{CGSize=dd}}24@0:8@16".
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace velto {
class Value;
}

namespace runtime {

template <typename T, typename = void>
struct TypeEncoding {
  static std::string code() { return "?"; }
  static constexpr size_t size = sizeof(T);
};

#define VELTO_RUNTIME_SCALAR_ENCODING(type, text)        \
  template <>                                            \
  struct TypeEncoding<type> {                            \
    static std::string code() { return text; }           \
    static constexpr size_t size = sizeof(type);         \
  };
VELTO_RUNTIME_SCALAR_ENCODING(bool, "B")
VELTO_RUNTIME_SCALAR_ENCODING(char, "c")
VELTO_RUNTIME_SCALAR_ENCODING(signed char, "c")
VELTO_RUNTIME_SCALAR_ENCODING(unsigned char, "C")
VELTO_RUNTIME_SCALAR_ENCODING(short, "s")
VELTO_RUNTIME_SCALAR_ENCODING(unsigned short, "S")
VELTO_RUNTIME_SCALAR_ENCODING(int, "i")
VELTO_RUNTIME_SCALAR_ENCODING(unsigned int, "I")
VELTO_RUNTIME_SCALAR_ENCODING(long, "q")
VELTO_RUNTIME_SCALAR_ENCODING(unsigned long, "Q")
VELTO_RUNTIME_SCALAR_ENCODING(long long, "q")
VELTO_RUNTIME_SCALAR_ENCODING(unsigned long long, "Q")
VELTO_RUNTIME_SCALAR_ENCODING(float, "f")
VELTO_RUNTIME_SCALAR_ENCODING(double, "d")
VELTO_RUNTIME_SCALAR_ENCODING(const char*, "*")
#undef VELTO_RUNTIME_SCALAR_ENCODING

template <>
struct TypeEncoding<void> {
  static std::string code() { return "v"; }
  static constexpr size_t size = 0;
};

template <typename T>
struct TypeEncoding<T, std::enable_if_t<std::is_enum_v<T>>> {
  static std::string code() { return TypeEncoding<std::underlying_type_t<T>>::code(); }
  static constexpr size_t size = sizeof(T);
};

template <typename T>
struct TypeEncoding<T*, std::enable_if_t<!std::is_same_v<T, const char>>> {
  static std::string code() {
    if constexpr (std::is_void_v<std::remove_cv_t<T>>) return "^v";
    else return "^" + TypeEncoding<std::remove_cv_t<T>>::code();
  }
  static constexpr size_t size = sizeof(void*);
};

struct ObjectEncoding {
  static std::string code() { return "@"; }
  static constexpr size_t size = sizeof(void*);
};
template <typename T>
struct TypeEncoding<std::shared_ptr<T>> : ObjectEncoding {};
template <typename T>
struct TypeEncoding<std::weak_ptr<T>> : ObjectEncoding {};
template <>
struct TypeEncoding<std::string> : ObjectEncoding {};
template <typename T>
struct TypeEncoding<std::vector<T>> : ObjectEncoding {};
template <>
struct TypeEncoding<velto::Value> : ObjectEncoding {};
template <typename F>
struct TypeEncoding<std::function<F>> {
  static std::string code() { return "@?"; }
  static constexpr size_t size = sizeof(void*);
};

template <typename T>
using EncodedType = std::remove_cv_t<std::remove_reference_t<T>>;

inline constexpr size_t argumentSlot(size_t size) { return size < 4 ? 4 : (size + 3) / 4 * 4; }

template <typename Sig>
struct MethodEncoding;

template <typename R, typename... A>
struct MethodEncoding<R(A...)> {
  static std::string text() {
    std::string arguments;
    size_t offset = 16;
    ((arguments += TypeEncoding<EncodedType<A>>::code() + std::to_string(offset),
      offset += argumentSlot(TypeEncoding<EncodedType<A>>::size)),
     ...);
    return TypeEncoding<EncodedType<R>>::code() + std::to_string(offset) + "@0:8" + arguments;
  }
  // The receiver and the selector count, as on the platform.
  static constexpr unsigned numberOfArguments = 2 + sizeof...(A);
};

// The encoding of a method of signature `Sig` (see above).
template <typename Sig>
std::string typeEncoding() {
  return MethodEncoding<Sig>::text();
}

// What a caller asks of a method's encoding before it replaces it: the exact text, or a
// beginning and an end (empty parts match anything).
struct EncodingMatch {
  static EncodingMatch exactly(std::string text) { return EncodingMatch{std::move(text), {}, true}; }
  static EncodingMatch between(std::string prefix, std::string suffix) {
    return EncodingMatch{std::move(prefix), std::move(suffix), false};
  }
  bool matches(const std::string& encoding) const {
    if (exact) return encoding == prefix;
    return encoding.size() >= prefix.size() + suffix.size() && encoding.compare(0, prefix.size(), prefix) == 0 &&
           encoding.compare(encoding.size() - suffix.size(), suffix.size(), suffix) == 0;
  }

  std::string prefix;
  std::string suffix;
  bool exact = true;
};

}  // namespace runtime
