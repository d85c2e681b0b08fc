// Bytes that hold a secret: zeroed before their memory is freed or reused, never printed
// (their text form is only their length), and moved rather than copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// Zeroes memory in a way the compiler may not drop.
void wipe(void* data, size_t size);

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size);
  SecretBytes(const uint8_t* data, size_t size);
  static SecretBytes fromString(std::string_view text);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // Grows or shrinks; grown bytes are zero and a move to new memory wipes the old copy.
  void resize(size_t size);
  void append(const uint8_t* data, size_t size);
  void clear();  // wipes, then empties
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
  // A deliberate copy, for the rare place that must keep two.
  SecretBytes copy() const { return SecretBytes(data(), size()); }
  bool operator==(const SecretBytes& other) const;

  // "<secret, N bytes>"
  std::string description() const;

 private:
  std::vector<uint8_t> bytes_;
};

std::ostream& operator<<(std::ostream& out, const SecretBytes& secret);

}  // namespace velto
