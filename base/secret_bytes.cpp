#include "base/secret_bytes.h"

#include <string.h>

#include <algorithm>
#include <utility>

namespace velto {

void wipe(void* data, size_t size) {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

SecretBytes::SecretBytes(size_t size) : bytes_(size, 0) {}

SecretBytes::SecretBytes(const uint8_t* data, size_t size) {
  if (size == 0) return;
  bytes_.reserve(size);
  bytes_.assign(data, data + size);
}

SecretBytes SecretBytes::fromString(std::string_view text) {
  return SecretBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe(bytes_.data(), bytes_.size());
    // Swapping hands our (wiped) storage to `other`, which is then emptied; no copy of the
    // secret is made along the way.
    bytes_.clear();
    bytes_.swap(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe(bytes_.data(), bytes_.size()); }

void SecretBytes::resize(size_t size) {
  if (size <= bytes_.size()) {
    // Shrinking never reallocates; the dropped tail is wiped in place.
    wipe(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
    return;
  }
  if (size > bytes_.capacity()) {
    // Move to larger storage ourselves so the old buffer is wiped before it is freed. Bytes past
    // the size never hold a secret (a shrink wipes them), so wiping the size is enough.
    std::vector<uint8_t> larger;
    larger.reserve(std::max(size, bytes_.capacity() * 2));
    larger.assign(bytes_.begin(), bytes_.end());
    wipe(bytes_.data(), bytes_.size());
    bytes_.swap(larger);
  }
  bytes_.resize(size, 0);
}

void SecretBytes::append(const uint8_t* data, size_t size) {
  if (size == 0) return;
  size_t old = bytes_.size();
  // `data` may point into our own storage; keep it valid across a move to larger memory.
  bool inside = data >= bytes_.data() && data < bytes_.data() + bytes_.size();
  size_t offset = inside ? static_cast<size_t>(data - bytes_.data()) : 0;
  resize(old + size);
  const uint8_t* source = inside ? bytes_.data() + offset : data;
  memmove(bytes_.data() + old, source, size);
}

void SecretBytes::clear() {
  wipe(bytes_.data(), bytes_.size());
  bytes_.clear();
}

bool SecretBytes::operator==(const SecretBytes& other) const {
  if (bytes_.size() != other.bytes_.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < bytes_.size(); ++i) diff |= bytes_[i] ^ other.bytes_[i];
  return diff == 0;
}

std::string SecretBytes::description() const {
  return "<secret, " + std::to_string(bytes_.size()) + " bytes>";
}

std::ostream& operator<<(std::ostream& out, const SecretBytes& secret) {
  return out << secret.description();
}

}  // namespace velto
