// The reader of the page script's messages: the least trusted input of the program, so every
// message is checked here before anything acts on it. A kind outside the protocol, a kind the
// sending frame may not send (main-frame kinds from a sub-frame), a message too large to read, or
// a kind that needs a JSON object body and has none is dropped; otherwise the fields of its kind
// are taken by type and cut to their limits (UTF-16 units, at a composed-character boundary), and
// nothing else of the body survives, except for the kinds whose whole body another concern reads.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/value.h"

enum class PageMessageKind {
  hello,
  displayMediaHello,
  firstPaint,
  peek,
  peekHello,
  peekGone,
  exclusive,
  commandWheel,
  peekTrace,
  selection,
  newTabLink,
  linkDrop,
  perf,
  pageMetrics,
  scroll,
  fieldFocus,
  fieldProviderHint,
  fieldProvider,
  verificationCode,
  drm,
  nowPlaying,
  theme,
  appBadge,
  pinch,
  pipTrace,
  notification,
  notificationClose,
  displayMedia,
};

// How a field is taken from the body.
enum class PageFieldType {
  text,      // a string, cut to `limit` UTF-16 units
  rawText,   // a string, uncut (the callee checks its own limit)
  flag,      // the truth of a number or Boolean; always present, false when absent
  finite,    // a finite number
  exactTrue, // true only when the value is exactly true; always present
  requestId, // a whole number from 1 to 2,147,483,647
  rect,      // an object with finite "x", "y", "width" and "height"
};

struct PageFieldRule {
  std::string_view key;
  PageFieldType type;
  size_t limit = 0;
};

struct PageKindRule {
  std::string_view name;
  PageMessageKind kind;
  bool mainOnly;
  bool bodyRequired;
  bool wholeBody;  // the body is handed on as it is
  std::span<const PageFieldRule> fields;
};

struct PageMessage {
  PageMessageKind kind;
  std::string frame;  // "" for the page as a whole
  bool main = false;
  std::string reportedOrigin;             // as the engine reported it ("" for none)
  std::optional<std::string> origin;      // the reported origin unless empty or "null"
  bool hasBody = false;
  velto::Value body;    // the whole body, for the kinds that hand it on; null otherwise
  velto::Value fields;  // an object of the kind's fields that passed their checks
  size_t jsonUnits = 0; // the JSON text's length in UTF-16 units
};

// A message whose JSON text is longer than this is dropped unread. The largest message the
// protocol has (a notification with its 1,048,576-unit icon, every character escaped) fits.
inline constexpr size_t kPageMessageByteLimit = 8 * 1024 * 1024;

// The protocol's kinds, in the order they are tried.
std::span<const PageKindRule> PageKindRules();
const PageKindRule* PageKindRuleOf(std::string_view kind);

// Reads one message as the engine delivered it; none when it is dropped.
std::optional<PageMessage> ReadPageMessage(std::string_view kind, const std::optional<std::string>& json,
                                           const std::optional<std::string>& frame, bool main,
                                           const std::optional<std::string>& origin);
