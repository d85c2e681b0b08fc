/*
 * Parses one HTTP/1.x response incrementally from bytes appended to buffer_, with cursor_ marking
 * how far they have been consumed. feed loops: readHead runs until a final status line sets
 * framing_, and then the body is drained by length, by chunks (readChunk's small state machine) or
 * until the connection closes. A step that returns false means more bytes are needed, so partial
 * input is simply re-examined on the next feed. finishAtEOF decides whether end of stream
 * completes or truncates the answer. Every problem is thrown as a Refusal carrying a readable
 * sentence.
 */
#include "plugins/fetch/plugin_http_parser.h"

#include <set>

#include "base/strings.h"
#include "base/utf8.h"
#include "plugins/fetch/plugin_fetch_policy.h"
#include "plugins/fetch/plugin_http_codec.h"

namespace plugins {

namespace {

// Every parse failure funnels through here with FailureCause::other, so feed and finishAtEOF only
// ever throw PluginHttpParser::Refusal.
[[noreturn]] void refuse(std::string reason) {
  throw PluginHttpParser::Refusal{FolderRefusal{std::move(reason), FailureCause::other}};
}

// UTF-8 when it is; otherwise each byte is the character of the same number.
std::string fieldText(std::string_view bytes) {
  if (velto::utf8::isValid(bytes)) return std::string(bytes);
  std::string out;
  // Each byte is read as a Latin-1 code point: 0xE9 becomes the two bytes C3 A9.
  for (unsigned char c : bytes) velto::strings::appendUTF8(out, c);
  return out;
}

// Strips only spaces and tabs, the blanks allowed around a header value.
std::string trimBlanks(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t')) a++;
  while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) b--;
  return std::string(text.substr(a, b - a));
}

// Strips every character listed in velto::strings::kWhitespace, a wider set than trimBlanks.
std::string trimSpace(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && std::string_view(velto::strings::kWhitespace).find(text[a]) != std::string_view::npos) a++;
  while (b > a && std::string_view(velto::strings::kWhitespace).find(text[b - 1]) != std::string_view::npos) b--;
  return std::string(text.substr(a, b - a));
}

// The values joined with ",", split again, each piece trimmed; empty pieces left out.
std::vector<std::string> pieces(const std::vector<std::string>& values, bool lower) {
  std::string joined;
  // Example: {"gzip", " Chunked"} joins to "gzip, Chunked", lowers to "gzip, chunked" and yields
  // "gzip", "chunked". Empty pieces from ",," are dropped.
  for (size_t i = 0; i < values.size(); i++) joined += (i ? "," : "") + values[i];
  if (lower) joined = velto::strings::lowerASCII(joined);
  std::vector<std::string> out;
  for (const std::string& p : velto::strings::split(joined, ",")) {
    std::string t = trimSpace(p);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

}  // namespace

// Returns every value whose name matches exactly, in arrival order. Names are stored lower-cased
// by headerField, so callers must pass lower-case names.
std::vector<std::string> PluginHttpResponse::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers)
    if (n == name) out.push_back(v);
  return out;
}

// Repeated names merge with ", " in arrival order: two set-cookie lines a=1 and b=2 give "a=1,
// b=2".
std::map<std::string, std::string> PluginHttpResponse::joinedHeaders() const {
  std::map<std::string, std::string> out;
  for (const auto& [n, v] : headers) {
    auto it = out.find(n);
    if (it == out.end())
      out[n] = v;
    else
      it->second += ", " + v;
  }
  return out;
}

// With the fetch limit of 716800 bytes this reads "over 700 KB". The division truncates.
void PluginHttpParser::tooBig() const { refuse("the answer is over " + std::to_string(maxBody_ / 1024) + " KB"); }

// Returns the text before the next CRLF at or after `from`, plus the index just past that CRLF. It
// returns nullopt while no CRLF has arrived. The limit is enforced even on an unfinished line, so
// an endless line is refused without waiting for it to end.
std::optional<std::pair<std::string, size_t>> PluginHttpParser::line(size_t from, size_t limit) const {
  size_t q = buffer_.find("\r\n", from);
  if (q != std::string::npos) {
    if (q - from > limit) refuse("the answer has a line that's too long");
    return std::make_pair(buffer_.substr(from, q - from), q + 2);
  }
  size_t available = buffer_.size() - from;
  // A lone trailing CR may be the first half of the CRLF still to come, so it is not counted
  // against the limit.
  if (available > 0 && buffer_.back() == '\r') available--;
  if (available > limit) refuse("the answer has a line that's too long");
  return std::nullopt;
}

// A leading space or tab marks an obsolete folded continuation, which is refused. The name must be
// a token, so "Content-Type :" fails on its space.
std::pair<std::string, std::string> PluginHttpParser::headerField(std::string_view text) const {
  if (!text.empty() && (text[0] == ' ' || text[0] == '\t')) refuse("the answer has a malformed header");
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) refuse("the answer has a malformed header");
  std::string_view name = text.substr(0, colon);
  if (!PluginFetchPolicy::isToken(name)) refuse("the answer has a malformed header");
  std::string lower = velto::strings::lowerASCII(name);
  std::string_view raw = text.substr(colon + 1);
  std::string value;
  if (velto::utf8::isValid(raw)) {
    value = std::string(raw);
  } else {
    // Non-UTF-8 bytes are refused outright for the header names in strictlyTextHeaders, such as
    // location. Other headers map them byte by byte.
    if (PluginHttpCodec::strictlyTextHeaders().count(lower)) refuse("the answer has a malformed header");
    value = fieldText(raw);
  }
  return {lower, trimBlanks(value)};
}

// The head is re-scanned from cursor_ on each call until its empty line arrives. The limit covers
// everything from cursor_ through that empty line's CRLF, so 65536 bytes pass and 65537 are
// refused.
bool PluginHttpParser::readHead() {
  std::vector<std::string> lines;
  size_t position = cursor_;
  for (;;) {
    auto next = line(position, kLineLimit);
    if (!next) {
      // An unfinished head already longer than the limit is refused now rather than at end of
      // stream.
      if (buffer_.size() - cursor_ > kHeadLimit) refuse("the answer's headers are too long");
      return false;
    }
    if (next->second - cursor_ > kHeadLimit) refuse("the answer's headers are too long");
    position = next->second;
    if (next->first.empty()) break;
    lines.push_back(std::move(next->first));
  }
  // cursor_ moves only once a whole head is found, so an incomplete head leaves the parser state
  // untouched.
  cursor_ = position;
  // A blank first line means no status line, as in "\r\nHTTP/1.1 200 OK".
  if (lines.empty()) refuse("the answer wasn't HTTP");
  // The status line splits on its first two spaces. The reason keeps any further spaces, and
  // "HTTP/1.0 200" gives an empty reason.
  std::string status = fieldText(lines[0]);
  size_t first = status.find(' ');
  std::string version = status.substr(0, first);
  std::string code, reason;
  if (first != std::string::npos) {
    size_t second = status.find(' ', first + 1);
    code = status.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) reason = status.substr(second + 1);
  }
  // Exactly three digits are required: "20" and "2000" both leave number at 0, which the range
  // check then refuses.
  bool digits = code.size() == 3 && std::isdigit(static_cast<unsigned char>(code[0])) &&
                std::isdigit(static_cast<unsigned char>(code[1])) && std::isdigit(static_cast<unsigned char>(code[2]));
  int number = digits ? std::stoi(code) : 0;
  if (first == std::string::npos || (version != "HTTP/1.1" && version != "HTTP/1.0") || number < 100 || number > 599)
    refuse("the answer wasn't HTTP");
  std::vector<std::pair<std::string, std::string>> headers;
  for (size_t i = 1; i < lines.size(); i++) headers.push_back(headerField(lines[i]));
  // Only a final status (200 and above) is kept and framed. An interim 1xx head and its headers
  // are discarded, and true makes feed read the next head.
  if (number >= 200) {
    response_ = PluginHttpResponse{number, reason, std::move(headers), {}};
    framing_ = framingFor(response_);
    return true;
  }
  if (number == 101) refuse("the server tried to switch protocols");
  return true;
}

PluginHttpParser::Framing PluginHttpParser::framingFor(const PluginHttpResponse& r) {
  // These answers have no body whatever content-length says, e.g. a 204 declaring 100 bytes.
  if (method_ == "HEAD" || r.status == 204 || r.status == 304) return Framing::none;
  for (const std::string& coding : pieces(r.values("content-encoding"), true))
    if (coding != "identity") refuse("the answer is compressed (" + coding + "), which Velto doesn't decode");
  auto transfer = pieces(r.values("transfer-encoding"), true);
  // Transfer-encoding overrides content-length. If its last coding is chunked the body is chunked,
  // otherwise it runs to the close: "gzip, chunked" with length 3 reads chunks.
  if (!transfer.empty()) return transfer.back() == "chunked" ? Framing::chunked : Framing::close;
  std::set<std::string> lengths;
  // Repeated and comma-listed lengths collapse into a set, so "2, 2" plus "2" is one value while
  // "5, 6" is two and refused.
  for (const std::string& v : r.values("content-length"))
    for (const std::string& p : velto::strings::split(v, ",")) {
      if (p.empty()) continue;
      lengths.insert(trimSpace(p));
    }
  if (lengths.empty()) return Framing::close;
  const std::string& text = *lengths.begin();
  // At most 18 digits keeps stoull well inside uint64_t. A sign, as in "-1", fails the digit
  // check.
  bool ok = lengths.size() == 1 && !text.empty() && text.size() <= 18;
  for (char c : text) ok = ok && c >= '0' && c <= '9';
  if (!ok) refuse("the answer has a bad content-length");
  uint64_t n = std::stoull(text);
  // A declared length over the limit is refused before any body byte is read.
  if (n > maxBody_) tooBig();
  if (n == 0) return Framing::none;
  remaining_ = n;
  return Framing::length;
}

// Moves up to `most` of the unread bytes into the body and returns how many moved. Zero tells
// callers nothing arrived. The size check after appending is the only bound on a close-delimited
// body.
size_t PluginHttpParser::takeBody(size_t most) {
  size_t n = std::min(most, buffer_.size() - cursor_);
  response_.body.append(buffer_, cursor_, n);
  cursor_ += n;
  if (response_.body.size() > maxBody_) tooBig();
  return n;
}

// Each call does one step; false means it is waiting for bytes. The order is size line, then data,
// then CRLF, then size again, until a zero size leads to the trailers.
bool PluginHttpParser::readChunk() {
  switch (chunk_) {
    case ChunkStep::size: {
      auto next = line(cursor_, kChunkLineLimit);
      if (!next) return false;
      std::string text = fieldText(next->first);
      // Chunk extensions after ';' are ignored. "1a;name=value" is size 26.
      std::string first = trimBlanks(text.substr(0, text.find(';')));
      bool ok = !first.empty() && first.size() <= 8;
      // At most 8 characters including an optional sign: "123456789" is refused, "-1" passes the
      // digit check but stoll gives -1 and it is refused.
      size_t start = ok && (first[0] == '+' || first[0] == '-') ? 1 : 0;
      ok = ok && start < first.size();
      for (size_t i = start; ok && i < first.size(); i++) ok = std::isxdigit(static_cast<unsigned char>(first[i]));
      long long size = ok ? std::stoll(first, nullptr, 16) : -1;
      if (!ok || size < 0) refuse("the answer has a bad chunk size");
      // The chunk is checked against the limit before its data is read.
      if (response_.body.size() + static_cast<size_t>(size) > maxBody_) tooBig();
      cursor_ = next->second;
      if (size == 0) {
        chunk_ = ChunkStep::trailers;
      } else {
        chunk_ = ChunkStep::data;
        remaining_ = static_cast<size_t>(size);
      }
      return true;
    }
    case ChunkStep::data: {
      size_t moved = takeBody(remaining_);
      remaining_ -= moved;
      if (remaining_ == 0) chunk_ = ChunkStep::dataEnd;
      return moved > 0;
    }
    case ChunkStep::dataEnd:
      if (buffer_.size() - cursor_ < 2) return false;
      // Exactly CRLF must follow the chunk data. "aXY" after a one-byte chunk is refused.
      if (buffer_.compare(cursor_, 2, "\r\n") != 0) refuse("the answer has a malformed chunk");
      cursor_ += 2;
      chunk_ = ChunkStep::size;
      return true;
    // Trailer lines are consumed and discarded. The empty line that ends them completes the
    // answer.
    case ChunkStep::trailers: {
      auto next = line(cursor_, kLineLimit);
      if (!next) return false;
      cursor_ = next->second;
      if (next->first.empty()) done_ = true;
      return true;
    }
  }
  return false;
}

bool PluginHttpParser::feed(std::string_view bytes) {
  // Bytes after completion are ignored.
  if (done_) return true;
  // Once at least half the buffer is consumed, that prefix is dropped so the buffer doesn't grow
  // without bound. All pending state is relative to cursor_, so resetting it to 0 keeps that state
  // valid.
  if (cursor_ > 0 && cursor_ >= buffer_.size() / 2) {
    buffer_.erase(0, cursor_);
    cursor_ = 0;
  }
  buffer_.append(bytes);
  // Keeps stepping while a step consumed something. A step without progress waits for the next
  // feed.
  for (bool progress = true; progress && !done_;) {
    if (!framing_) {
      progress = readHead();
      continue;
    }
    switch (*framing_) {
      case Framing::length: {
        size_t moved = takeBody(remaining_);
        remaining_ -= moved;
        if (remaining_ == 0) done_ = true;
        progress = moved > 0;
        break;
      }
      case Framing::none:
        done_ = true;
        break;
      case Framing::close:
        // A close-delimited body takes everything available and never finishes here. Only
        // finishAtEOF ends it.
        takeBody(buffer_.size() - cursor_);
        progress = false;
        break;
      case Framing::chunked:
        progress = readChunk();
        break;
    }
  }
  return done_;
}

// At end of stream a close-delimited body is complete. No final head means nothing arrived. An
// unfinished length or chunked body is cut short.
void PluginHttpParser::finishAtEOF() {
  if (done_) return;
  if (!framing_) refuse("the connection closed before the answer arrived");
  if (*framing_ == Framing::close) {
    done_ = true;
    return;
  }
  refuse("the answer was cut short");
}

}  // namespace plugins
