/*
 * Builds the byte-exact JSON texts handed to the page engine for cookies and autofill, writing
 * every piece into a SecretWriter instead of an ordinary string. SecretWriter owns a growable
 * SecretBytes buffer and a count of used bytes, and both growth and finish wipe the buffer they
 * leave behind. wire::string and wire::number are the low-level value writers that the others
 * call. CookieWire::write lays out one cookie object and CookieWire::batches groups cookies into
 * zero-terminated batches. AutofillWire::batch emits a single zero-terminated document of
 * addresses and cards.
 */
#include "import/secret_wire.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "base/utf8.h"

namespace velto_import {

// A minimum of one byte keeps the doubling in reserve from looping forever on a zero size.
SecretWriter::SecretWriter(size_t initial) : storage_(initial < 1 ? 1 : initial) {}

void SecretWriter::reserve(size_t n) {
  size_t needed = count_ + n;
  if (storage_.size() >= needed) return;
  size_t size = storage_.size();
  while (size < needed) size *= 2;
  SecretBytes grown(size);
  // Only the used prefix is copied, and the old storage is wiped in full before it is dropped.
  std::memcpy(grown.data(), storage_.data(), count_);
  velto::wipe(storage_.data(), storage_.size());
  storage_ = std::move(grown);
}

void SecretWriter::append(const uint8_t* data, size_t size) {
  // A null or empty range does nothing, so callers can pass the null pointer of an absent value.
  if (data == nullptr || size == 0) return;
  reserve(size);
  std::memcpy(storage_.data() + count_, data, size);
  count_ += size;
}

SecretBytes SecretWriter::finish() {
  // The copy has exactly count_ bytes; the storage keeps its capacity but is zeroed, and count_
  // restarts at zero so the writer can be reused.
  SecretBytes out(storage_.data(), count_);
  velto::wipe(storage_.data(), storage_.size());
  count_ = 0;
  return out;
}

namespace wire {

void string(std::string_view bytes, SecretWriter& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append('"');
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // run marks the first byte not yet written, so each stretch of unchanged bytes goes out in a
  // single append.
  size_t run = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t c = data[i];
    // Bytes from 0x20 up, other than the quote and the backslash, pass through, including 0x7F and
    // every byte of a UTF-8 sequence.
    if (c != '"' && c != '\\' && c >= 0x20) continue;
    out.append(data + run, i - run);
    run = i + 1;
    if (c == '"') {
      out.append("\\\"");
    } else if (c == '\\') {
      out.append("\\\\");
    } else {
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(std::string_view(escape, 6));
    }
  }
  // Flushes the tail that follows the last escaped byte.
  out.append(data + run, bytes.size() - run);
  out.append('"');
}

void number(std::string_view key, double x, SecretWriter& out) {
  // A non-finite value writes nothing at all, not even the key.
  if (!std::isfinite(x)) return;
  out.append(",\"");
  out.append(key);
  out.append("\":");
  char text[64];
  // Whole numbers below 9e15 in magnitude go through int64, so no exponent appears: 1.7e12 is
  // written as 1700000000000.
  if (x == std::trunc(x) && std::fabs(x) < 9e15) {
    out.append(std::to_string(static_cast<int64_t>(x)));
    return;
  }
  // Other values use the shortest form from to_chars, such as 1.5.
  auto [end, ec] = std::to_chars(text, text + sizeof text, x);
  out.append(std::string_view(text, ec == std::errc() ? end - text : 0));
}

}  // namespace wire

namespace CookieWire {

void write(const Cookie& c, SecretWriter& out) {
  auto boolean = [&](bool b) { out.append(b ? "true" : "false"); };
  out.append("{\"name\":");
  wire::string(c.name, out);
  out.append(",\"value\":");
  // An absent value is written as an empty string.
  wire::string(c.value ? c.value->view() : std::string_view(), out);
  out.append(",\"domain\":");
  wire::string(c.domain, out);
  out.append(",\"path\":");
  wire::string(c.path, out);
  // The three timestamps appear only when set, between path and secure.
  if (c.created) wire::number("created", *c.created, out);
  if (c.expires) wire::number("expires", *c.expires, out);
  if (c.lastAccess) wire::number("lastAccess", *c.lastAccess, out);
  out.append(",\"secure\":");
  boolean(c.secure);
  out.append(",\"httpOnly\":");
  boolean(c.httpOnly);
  out.append(",\"sameSite\":");
  wire::string(c.sameSite, out);
  out.append(",\"priority\":");
  wire::string(c.priority, out);
  // partitionKey is written only for a partitioned cookie.
  if (c.partition) {
    out.append(",\"partitionKey\":{\"topLevelSite\":");
    wire::string(c.partition->topLevelSite, out);
    out.append(",\"crossSite\":");
    boolean(c.partition->crossSite);
    out.append("}");
  }
  out.append(",\"sourceScheme\":");
  wire::string(c.sourceScheme, out);
  out.append(",\"sourcePort\":");
  out.append(std::to_string(c.sourcePort));
  out.append("}");
}

Batches batches(const std::vector<Cookie>& cookies, int64_t size) {
  // Sizes below one are raised to one, so a size of 0 gives one cookie per batch.
  const int64_t perBatch = size < 1 ? 1 : size;
  Batches result;
  SecretWriter writer(65536);
  int64_t inBatch = 0;
  // Closes the array and the object, adds the terminating zero byte, and relies on finish to empty
  // the writer for the next batch.
  auto close = [&] {
    writer.append("]}");
    writer.append(uint8_t{0});
    result.batches.push_back(writer.finish());
    inBatch = 0;
  };
  for (const Cookie& cookie : cookies) {
    const uint8_t* bytes = cookie.value ? cookie.value->data() : nullptr;
    size_t length = cookie.value ? cookie.value->size() : 0;
    // An empty value skips the UTF-8 check; an invalid one is counted and never opens a batch.
    if (length > 0 && !velto::utf8::isValid(std::span<const uint8_t>(bytes, length))) {
      ++result.dropped;
      continue;
    }
    if (inBatch == 0) {
      writer.append("{\"cookies\":[");
    } else {
      writer.append(",");
    }
    write(cookie, writer);
    if (++inBatch == perBatch) close();
  }
  // A final partial batch is closed here; an empty input makes no batches at all.
  if (inBatch > 0) close();
  return result;
}

}  // namespace CookieWire

namespace AutofillWire {

SecretBytes batch(const std::vector<ImportedAddress>& addresses, const std::vector<ImportedCard>& cards) {
  SecretWriter out(1024);
  out.append("{\"addresses\":[");
  bool firstAddress = true;
  for (const ImportedAddress& a : addresses) {
    // Empty addresses are left out entirely, and inside an address only present fields are
    // written, so a present empty string still appears.
    if (a.isEmpty()) continue;
    if (!firstAddress) out.append(",");
    firstAddress = false;
    out.append("{");
    bool first = true;
    auto field = [&](const char* key, const std::optional<std::string>& value) {
      if (!value) return;
      if (!first) out.append(",");
      first = false;
      wire::string(key, out);
      out.append(":");
      wire::string(*value, out);
    };
    field("name", a.name);
    field("organization", a.organization);
    field("street", a.street);
    field("city", a.city);
    field("state", a.state);
    field("postalCode", a.postalCode);
    field("country", a.country);
    field("phone", a.phone);
    field("email", a.email);
    out.append("}");
  }
  out.append("],\"cards\":[");
  bool firstCard = true;
  for (const ImportedCard& card : cards) {
    std::string_view number = card.number ? card.number->view() : std::string_view();
    size_t digits = 0;
    bool usable = true;
    for (char c : number) {
      if (c >= '0' && c <= '9') {
        ++digits;
      } else if (c != ' ' && c != '-') {
        usable = false;
        break;
      }
    }
    // A card is written only if its number holds nothing but digits, spaces and hyphens and has 12
    // to 19 digits; any other card is skipped without notice.
    if (!usable || digits < 12 || digits > 19) continue;
    if (!firstCard) out.append(",");
    firstCard = false;
    out.append("{");
    if (card.name) {
      out.append("\"name\":");
      wire::string(*card.name, out);
      out.append(",");
    }
    out.append("\"number\":\"");
    // The number goes out as digits only, one byte at a time, with the separators dropped.
    for (char c : number) {
      if (c >= '0' && c <= '9') out.append(static_cast<uint8_t>(c));
    }
    out.append("\"");
    if (card.expMonth) out.append(",\"expMonth\":" + std::to_string(*card.expMonth));
    if (card.expYear) out.append(",\"expYear\":" + std::to_string(*card.expYear));
    if (card.nickname) {
      out.append(",\"nickname\":");
      wire::string(*card.nickname, out);
    }
    out.append("}");
  }
  out.append("]}");
  out.append(uint8_t{0});
  return out.finish();
}

}  // namespace AutofillWire

}  // namespace velto_import
