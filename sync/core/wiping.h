// A byte buffer for anything that may hold a secret: its whole block is zeroed before it is freed
// or left behind by growth. The block comes from the C allocator, so a buffer whose capacity equals
// its length can be handed to a caller of the C interface as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velto_crypto {

class Wiping {
 public:
  Wiping() = default;
  // `size` zero bytes, with exactly that capacity.
  explicit Wiping(size_t size);
  // A copy of `size` bytes, with exactly that capacity.
  Wiping(const uint8_t* data, size_t size);
  static Wiping with_capacity(size_t capacity);
  // `size` bytes left as the allocator gave them, for a caller that writes every one of them.
  static Wiping uninitialized(size_t size);
  Wiping(Wiping&& other) noexcept;
  Wiping& operator=(Wiping&& other) noexcept;
  Wiping(const Wiping&) = delete;
  Wiping& operator=(const Wiping&) = delete;
  ~Wiping();

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  uint8_t operator[](size_t i) const { return data_[i]; }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  std::span<uint8_t> bytes() { return {data_, size_}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }

  // Appends, growing the room to at least 32 bytes and by doubling; the old block is zeroed
  // before it is released.
  void append(const uint8_t* data, size_t size);
  void append(std::span<const uint8_t> bytes) { append(bytes.data(), bytes.size()); }
  void append(std::string_view text) { append(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
  void push_back(uint8_t byte) { append(&byte, 1); }
  // Zeroes the content and empties the buffer, keeping its room.
  void clear();
  // Hands the block over to the caller, who frees it with free(); the buffer is left empty.
  uint8_t* release();

 private:
  void grow(size_t needed);
  void destroy();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace velto_crypto
