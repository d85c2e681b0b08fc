// Secret text for the page engine: a writer that grows a wiped buffer (the one it leaves is
// zeroed), JSON string and number values written straight into it, and the exact wire texts of
// the engine calls "vc_cookies_import" (batches) and "vc_autofill_import", each ending in one
// zero byte. Cookie values and card numbers never pass through an ordinary string.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "base/secret_bytes.h"
#include "import/records.h"

namespace velto_import {

class SecretWriter {
 public:
  explicit SecretWriter(size_t initial);
  void append(const uint8_t* data, size_t size);
  void append(std::string_view text) { append(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
  void append(uint8_t byte) { append(&byte, 1); }
  // The written bytes in a new buffer of exactly their length; the storage is wiped and the
  // writer starts again empty.
  SecretBytes finish();
  size_t capacity() const { return storage_.size(); }
  size_t count() const { return count_; }

 private:
  void reserve(size_t n);
  SecretBytes storage_;
  size_t count_ = 0;
};

namespace wire {
// A JSON string: only the quotation mark, the backslash and bytes below 0x20 are escaped (as
// \" \\ and \u00xx); every other byte passes unchanged.
void string(std::string_view bytes, SecretWriter& out);
// ,"key":number — left out entirely when the number isn't finite.
void number(std::string_view key, double x, SecretWriter& out);
}  // namespace wire

namespace CookieWire {
void write(const Cookie& cookie, SecretWriter& out);
struct Batches {
  std::vector<SecretBytes> batches;
  int64_t dropped = 0;
};
// Cookies whose value isn't well-formed UTF-8 are dropped and counted.
Batches batches(const std::vector<Cookie>& cookies, int64_t size);
}  // namespace CookieWire

namespace AutofillWire {
SecretBytes batch(const std::vector<ImportedAddress>& addresses, const std::vector<ImportedCard>& cards);
}

}  // namespace velto_import
