#include "import/firefox/firefox_cookies.h"

#include <chrono>

#include "base/url.h"
#include "import/sqlite_snapshot.h"

namespace velto_import {

namespace {
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = digit(text[i + 1]), lo = digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}
}  // namespace

std::optional<std::string> Firefox::partitionSite(std::string_view key) {
  if (key.size() < 2 || key.front() != '(' || key.back() != ')') return std::nullopt;
  auto parts = split(key.substr(1, key.size() - 2), ',');
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  if (parts[0] != "http" && parts[0] != "https") return std::nullopt;
  std::string host;
  for (char c : parts[1]) host += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (host.empty() || host.front() == '.' || host.back() == '.') return std::nullopt;
  if (host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-_") != std::string::npos) return std::nullopt;
  if (parts.size() == 3) {
    std::string_view port = parts[2];
    bool negative = false;
    if (!port.empty() && (port[0] == '+' || port[0] == '-')) negative = port[0] == '-', port.remove_prefix(1);
    if (port.empty() || port.size() > 6 || port.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    int64_t n = std::stoll(std::string(port));
    if (negative) n = -n;
    if (n < 1 || n > 65535) return std::nullopt;
  }
  return velto::url::originOf(parts[0], host);
}

std::pair<bool, std::optional<CookiePartition>> Firefox::originAttributes(std::string_view suffix) {
  if (!suffix.empty() && suffix.front() == '^') suffix.remove_prefix(1);
  bool isolated = false;
  std::optional<CookiePartition> partition;
  if (suffix.empty()) return {false, std::nullopt};
  for (std::string_view pair : split(suffix, '&')) {
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    std::string value = percentDecoded(raw).value_or(std::string(raw));
    if (key.empty()) {
      isolated = true;
    } else if (key == "userContextId" || key == "privateBrowsingId") {
      if (!value.empty() && value != "0") isolated = true;
    } else if (key == "firstPartyDomain" || key == "geckoViewSessionContextId") {
      if (!value.empty()) isolated = true;
    } else if (key == "partitionKey") {
      if (auto site = partitionSite(value)) {
        partition = CookiePartition{*site, false};
      } else {
        isolated = true;
      }
    }
  }
  return {isolated, partition};
}

std::string Firefox::sameSite(std::optional<int64_t> value, std::optional<int64_t> raw, bool secure) {
  if (!value || (raw && *raw != *value)) return "unspecified";
  switch (*value) {
    case 0: return secure ? "none" : "unspecified";
    case 1: return "lax";
    case 2: return "strict";
    default: return "unspecified";
  }
}

Firefox::CookieOutcome Firefox::cookies(const std::string& database, const Cancellation& cancellation) {
  SQLiteSnapshot snapshot(database);
  if (!snapshot.tableExists("moz_cookies")) throw ImportError::unreadable("cookies.sqlite has no cookies");
  double now = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  CookieOutcome outcome;
  int64_t rows = 0;
  snapshot.query("SELECT * FROM moz_cookies", {}, [&](const SQLiteSnapshot::Row& row) {
    if (++rows % 256 == 0) cancellation.check();
    auto host = row.text("host"), name = row.text("name");
    if (!host || !name) return true;
    auto [isolated, partition] = originAttributes(row.text("originAttributes").value_or(""));
    if (isolated) {
      ++outcome.skipped;
      return true;
    }
    Cookie c;
    if (auto e = row.integer("expiry"); e && *e >= 1) {
      c.expires = *e <= 100000000000 ? static_cast<double>(*e) * 1000.0 : static_cast<double>(*e);
      if (*c.expires < now) return true;
    }
    c.domain = *host;
    c.name = *name;
    // The value's own bytes: one that isn't UTF-8 reaches the writer as it is (which leaves it
    // out and counts it), never repaired into other text.
    auto value = row.bytes("value").value_or(std::span<const uint8_t>());
    c.value = shareSecret(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
    c.path = row.text("path").value_or("");
    if (c.path.empty()) c.path = "/";
    if (auto t = row.integer("creationTime"); t && *t >= 1) c.created = static_cast<double>(*t) / 1000.0;
    if (auto a = row.integer("lastAccessed"); a && *a >= 1) c.lastAccess = static_cast<double>(*a) / 1000.0;
    c.secure = row.integer("isSecure").value_or(0) != 0;
    c.httpOnly = row.integer("isHttpOnly").value_or(0) != 0;
    c.sameSite = sameSite(row.integer("sameSite"), row.integer("rawSameSite"), c.secure);
    c.partition = partition;
    int64_t scheme = row.integer("schemeMap").value_or(0);
    c.sourceScheme = (scheme & 2) ? "secure" : (scheme & 1) ? "nonSecure" : "unset";
    outcome.items.push_back(std::move(c));
    return true;
  });
  return outcome;
}

}  // namespace velto_import
