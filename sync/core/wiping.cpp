/*
 * Manages blocks from malloc that are zeroed over their whole capacity before they are freed,
 * whether on destruction, move-assignment or growth. The size counts the bytes in use and the
 * capacity counts the allocated room. A move passes the block on and leaves the source empty.
 * release() hands the block out unzeroed for the caller to free. A failed allocation aborts.
 */
#include "sync/core/wiping.h"

#include <stdlib.h>
#include <string.h>

#include <utility>

#include "base/secret_bytes.h"

namespace velto_crypto {

namespace {

// Running out of memory ends the process: there is no status for it.
uint8_t* allocate(size_t size) {
  void* block = malloc(size);
  if (block == nullptr) abort();
  return static_cast<uint8_t*>(block);
}

}  // namespace

using velto::wipe;

Wiping::Wiping(size_t size) {
  // A zero size allocates nothing and leaves the block null.
  if (size == 0) return;
  data_ = allocate(size);
  memset(data_, 0, size);
  size_ = capacity_ = size;
}

Wiping::Wiping(const uint8_t* data, size_t size) {
  if (size == 0) return;
  data_ = allocate(size);
  memcpy(data_, data, size);
  size_ = capacity_ = size;
}

Wiping Wiping::with_capacity(size_t capacity) {
  Wiping buffer;
  if (capacity > 0) {
    buffer.data_ = allocate(capacity);
    buffer.capacity_ = capacity;
  }
  return buffer;
}

// The size is set without writing, so the bytes hold whatever malloc returned until the caller
// fills them.
Wiping Wiping::uninitialized(size_t size) {
  Wiping buffer = with_capacity(size);
  buffer.size_ = size;
  return buffer;
}

Wiping::Wiping(Wiping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Wiping& Wiping::operator=(Wiping&& other) noexcept {
  // Without this check, a move into itself would destroy the block it is about to take.
  if (this != &other) {
    destroy();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Wiping::~Wiping() { destroy(); }

void Wiping::destroy() {
  if (data_ != nullptr) {
    // The whole capacity is zeroed, not just the size, because bytes past the size may still hold
    // earlier content.
    wipe(data_, capacity_);
    free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void Wiping::grow(size_t needed) {
  // The room starts at 32 and doubles: appending 40 bytes to an empty buffer goes 32, then 64.
  // When doubling could overflow, the room is set to exactly what is needed.
  size_t capacity = capacity_ < 32 ? 32 : capacity_;
  while (capacity < needed) {
    if (capacity > SIZE_MAX / 2) {
      capacity = needed;
      break;
    }
    capacity *= 2;
  }
  uint8_t* block = allocate(capacity);
  if (size_ > 0) memcpy(block, data_, size_);
  if (data_ != nullptr) {
    wipe(data_, capacity_);
    free(data_);
  }
  data_ = block;
  capacity_ = capacity;
}

void Wiping::append(const uint8_t* data, size_t size) {
  if (size == 0) return;
  // A total length that would wrap size_t aborts rather than allocating too little.
  if (size > SIZE_MAX - size_) abort();
  if (size_ + size > capacity_) grow(size_ + size);
  memcpy(data_ + size_, data, size);
  size_ += size;
}

void Wiping::clear() {
  wipe(data_, capacity_);
  size_ = 0;
}

uint8_t* Wiping::release() {
  // The block is not zeroed here, because the caller now owns it.
  uint8_t* block = std::exchange(data_, nullptr);
  size_ = capacity_ = 0;
  return block;
}

}  // namespace velto_crypto
